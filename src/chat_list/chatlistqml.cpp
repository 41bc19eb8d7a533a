/*
 * Registers the chats tab's types with QML, which has to happen before a QML file importing them
 * is loaded.
 */
#include "chat_list/chatlistqml.h"

#include <QtQml/qqml.h>

#include "chat_list/archiveviewmodel.h"
#include "chat_list/chatlistcontroller.h"
#include "chat_list/chatlisteditmode.h"
#include "chat_list/chatslistviewmodel.h"

namespace ChatListQml {
void registerTypes() {
    constexpr const char* uri = "Brelo.Core";
    qmlRegisterType<ChatsListViewModel>(uri, 1, 0, "ChatsListViewModel");
    qmlRegisterType<ArchiveViewModel>(uri, 1, 0, "ArchiveViewModel");
    // QML may name these two and use their enums and properties, but creating one there fails with
    // the given text.
    qmlRegisterUncreatableType<ChatListController>(uri, 1, 0, "ChatListController",
                                                   QStringLiteral("Pages belong to their view model"));
    qmlRegisterUncreatableType<ChatListEditMode>(uri, 1, 0, "ChatListEditMode",
                                                 QStringLiteral("Edit mode belongs to its list's view model"));
}
}  // namespace ChatListQml
