#pragma once
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/brelotabcontainer.h"
#include "app/screenstack.h"
#include "platform/screennavigator.h"

// How a screen inside the main tabs opens another screen and goes back. One
// per tab; the tab container makes them and every screen of the tab (its root
// and whatever it pushes) that declares a `navigator` property receives its
// navigator there when it is built. Screens outside the tabs (sheets, the
// sign-in screen) keep null there and their open-screen actions do nothing.
//
// A push names the screen by an identity ("chat:<id>", "user:<id>",
// "group-members:<id>", "archive", "wallet"): pushing an identity that is
// already on the overlay stack goes back to that screen instead of adding a
// second copy. Both references are weak; the navigator owns nothing.
class UIKitNavigator : public ScreenNavigator {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ScreenStack* navigationController READ navigationController WRITE setNavigationController
                   NOTIFY navigationControllerChanged)
    Q_PROPERTY(BreloTabContainer* tabContainer READ tabContainer WRITE setTabContainer NOTIFY tabContainerChanged)

public:
    explicit UIKitNavigator(QObject* parent = nullptr);

    ScreenStack* navigationController() const { return m_navigationController.data(); }
    void setNavigationController(ScreenStack* controller);
    BreloTabContainer* tabContainer() const { return m_tabContainer.data(); }
    void setTabContainer(BreloTabContainer* container);

    // Opens the screen that `screen` builds with `properties`. With
    // `hidesBottomBar` (every push of the application) it goes on the overlay
    // stack above the tabs and the tab bar, with a back button; otherwise on
    // the tab's own stack, where the identity is not recorded. A request that
    // meets a running transition waits for its end.
    void push(QQmlComponent* screen, const QVariantMap& properties = {}, const QString& identity = {},
              bool hidesBottomBar = true, bool animated = true) override;
    // Removes the top overlay, or when there is none the top of the tab's
    // own stack (nothing at its root).
    void pop(bool animated = true) override;

signals:
    void navigationControllerChanged();
    void tabContainerChanged();

private:
    void pushNow(QPointer<QQmlComponent> screen, const QVariantMap& properties, const QString& identity,
                 bool hidesBottomBar, bool animated);
    void popNow(bool animated);

    QPointer<ScreenStack> m_navigationController;
    QPointer<BreloTabContainer> m_tabContainer;
};
