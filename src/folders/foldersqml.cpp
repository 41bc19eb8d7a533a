/*
 * Registers the folder screens' items, view models and row model under one QML module at version
 * 1.0, so QML can import them by name. A flag local to the function makes later calls return at
 * once.
 */
#include "folders/foldersqml.h"

#include <QtQml/qqml.h>

#include "folders/chatpickerviewmodel.h"
#include "folders/chatpreviewcardmodel.h"
#include "folders/foldereditorviewmodel.h"
#include "folders/folderpager.h"
#include "folders/folderpillscontainer.h"
#include "folders/folderssettingsviewmodel.h"

namespace FoldersQml {
void registerTypes() {
    static bool done = false;
    if (done)
        return;
    done = true;
    constexpr const char* uri = "Brelo.Core";
    qmlRegisterType<FolderPillsContainer>(uri, 1, 0, "FolderPillsContainer");
    qmlRegisterType<FolderPager>(uri, 1, 0, "FolderPager");
    qmlRegisterType<FolderEditorViewModel>(uri, 1, 0, "FolderEditorViewModel");
    qmlRegisterType<ChatPickerViewModel>(uri, 1, 0, "ChatPickerViewModel");
    qmlRegisterType<FoldersSettingsViewModel>(uri, 1, 0, "FoldersSettingsViewModel");
    qmlRegisterType<FolderPickerSheetModel>(uri, 1, 0, "FolderPickerSheetModel");
    qmlRegisterType<ChatPreviewCardModel>(uri, 1, 0, "ChatPreviewCardModel");
    // QML may name this type and read objects of it, but declaring one fails with the message
    // below; rows reach QML through the view models' rows property.
    qmlRegisterUncreatableType<KeyedRowsModel>(uri, 1, 0, "KeyedRowsModel",
                                               QStringLiteral("Rows belong to their view model"));
}
}  // namespace FoldersQml
