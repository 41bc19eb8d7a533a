/*
 * Turns a screen's push and pop requests into operations on the tab container's overlay stack or
 * on the tab's own stack. Each request first waits for the container to be idle, or for the tab's
 * stack when there is no container, and then pushNow() or popNow() picks the stack from the state
 * at that moment. With neither set, a request is dropped.
 */
#include "app/uikitnavigator.h"

#include "platform/log.h"

UIKitNavigator::UIKitNavigator(QObject* parent) : ScreenNavigator(parent) {}

void UIKitNavigator::setNavigationController(ScreenStack* controller) {
    if (m_navigationController == controller)
        return;
    m_navigationController = controller;
    emit navigationControllerChanged();
}

void UIKitNavigator::setTabContainer(BreloTabContainer* container) {
    if (m_tabContainer == container)
        return;
    m_tabContainer = container;
    emit tabContainerChanged();
}

void UIKitNavigator::push(QQmlComponent* screen, const QVariantMap& properties, const QString& identity,
                          bool hidesBottomBar, bool animated) {
    if (!screen) {
        Log::ui().error(QStringLiteral("Navigator: push without a screen"));
        return;
    }
    // The whole request waits for a running transition, so the identity is
    // looked up on the stack as it will be.
    QPointer<UIKitNavigator> self(this);
    // The navigator and the component may both be destroyed during the wait, so the request holds
    // them weakly and does nothing if either is gone.
    QPointer<QQmlComponent> component(screen);
    const auto request = [self, component, properties, identity, hidesBottomBar, animated] {
        if (self)
            self->pushNow(component, properties, identity, hidesBottomBar, animated);
    };
    if (m_tabContainer)
        m_tabContainer->whenIdle(request);
    else if (m_navigationController)
        m_navigationController->whenIdle(request);
}

void UIKitNavigator::pushNow(QPointer<QQmlComponent> screen, const QVariantMap& properties, const QString& identity,
                             bool hidesBottomBar, bool animated) {
    if (!screen)
        return;
    // The identity is looked up before a StackedScreen is made, so going back to an open screen
    // builds nothing. An empty identity skips the search and adds a new screen.
    if (!identity.isEmpty() && m_tabContainer && m_tabContainer->popToIdentity(identity, animated))
        return;  // already open: that screen is (or is becoming) the top one
    // Without a tab container there is no overlay stack, so the screen goes on the tab's own stack
    // even when it asks to hide the bar.
    if (hidesBottomBar && m_tabContainer) {
        m_tabContainer->pushOverlay(new StackedScreen(screen, properties, identity, this, true), animated);
        return;
    }
    if (!m_navigationController)
        return;
    // The tab's own stack keeps the tab bar and records no identity.
    auto* pushed = new StackedScreen(screen, properties, QString(), this, true, m_navigationController);
    // The tab's stack is waited for on its own, as push() may have waited only for the container.
    // If the stack is gone by then nothing takes the screen over, so it is deleted here.
    m_navigationController->whenIdle([stack = m_navigationController, pushed, animated] {
        if (stack)
            stack->push(pushed, animated);
        else
            delete pushed;
    });
}

void UIKitNavigator::pop(bool animated) {
    QPointer<UIKitNavigator> self(this);
    const auto request = [self, animated] {
        if (self)
            self->popNow(animated);
    };
    if (m_tabContainer)
        m_tabContainer->whenIdle(request);
    else if (m_navigationController)
        m_navigationController->whenIdle(request);
}

void UIKitNavigator::popNow(bool animated) {
    // Overlays lie above the tabs, so the tab's own stack is popped only when none is left.
    if (m_tabContainer && m_tabContainer->overlayCount() > 0) {
        m_tabContainer->popOverlay(animated);
        return;
    }
    if (!m_navigationController)
        return;
    m_navigationController->whenIdle([stack = m_navigationController, animated] {
        if (stack)
            stack->pop(animated);
    });
}
