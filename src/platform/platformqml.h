#pragma once
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

#include "platform/appstate.h"
#include "platform/filedialogs.h"
#include "platform/l10n.h"

// The platform layer's types as the QML module "Brelo.Platform": the
// language (`L10n`), the file dialogs' abilities (`FileDialogs`), the
// navigation state screens share (`AppState`, the application's own, handed
// over at start-up) and the navigator interface screens declare
// (`ScreenNavigator`, in its own header).
namespace PlatformQml {
// `object` as the instance of a QML singleton: C++ keeps owning it, whatever
// engine asks for it.
template <class T>
T* keepOwned(T* object) {
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

// The instance of T that the application hands to QML before its screens
// load (null until then, or once it is gone).
template <class T>
QPointer<T>& given() {
    static QPointer<T> instance;
    return instance;
}
}  // namespace PlatformQml

struct L10nForeign {
    Q_GADGET
    QML_FOREIGN(L10n)
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
public:
    static L10n* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&L10n::shared()); }
};

struct FileDialogsForeign {
    Q_GADGET
    QML_FOREIGN(FileDialogs)
    QML_NAMED_ELEMENT(FileDialogs)
    QML_SINGLETON
public:
    static FileDialogs* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&FileDialogs::shared()); }
};

struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
public:
    static AppState* create(QQmlEngine*, QJSEngine*) {
        return PlatformQml::keepOwned(PlatformQml::given<AppState>().data());
    }
};
