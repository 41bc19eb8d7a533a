/*
 * Watches the pointer events of the window this item is in and, for points whose exclusive grab
 * lies inside the scope, removes passive grabs held outside it. The filter follows the item from
 * window to window and lets each event go on to normal delivery.
 */
#include "style/pointerhold.h"

#include <QPointerEvent>
#include <QQuickWindow>

PointerHold::PointerHold(QQuickItem* parent) : QQuickItem(parent) {}

PointerHold::~PointerHold() { watch(nullptr); }

void PointerHold::setScope(QQuickItem* scope) {
    if (m_scope == scope)
        return;
    m_scope = scope;
    emit scopeChanged();
}

void PointerHold::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    // Entering or leaving a window arrives here; on leaving, the window is null and the filter is
    // just removed.
    if (change == ItemSceneChange)
        watch(data.window);
}

void PointerHold::watch(QQuickWindow* window) {
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool PointerHold::inside(QObject* grabber) const {
    // A handler belongs to the item it was declared in.
    QObject* object = grabber;
    while (object && !qobject_cast<QQuickItem*>(object))
        object = object->parent();
    // The loop stops at an item or at null, so the cast holds; a null grabber counts as outside.
    auto* item = static_cast<QQuickItem*>(object);
    return item && m_scope && (item == m_scope || m_scope->isAncestorOf(item));
}

bool PointerHold::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || !event->isPointerEvent() || !m_scope || !m_scope->isVisible())
        return false;
    auto* pointerEvent = static_cast<QPointerEvent*>(event);
    for (const QEventPoint& point : pointerEvent->points()) {
        // The grabs of a press are made while it is delivered; they are
        // settled before the point's next event.
        if (point.state() == QEventPoint::Pressed || !inside(pointerEvent->exclusiveGrabber(point)))
            continue;
        // A copy, because removing a grab changes the event's own list during the loop.
        const QList<QPointer<QObject>> passive = pointerEvent->passiveGrabbers(point);
        for (const QPointer<QObject>& grabber : passive)
            if (grabber && !inside(grabber))
                pointerEvent->removePassiveGrabber(point, grabber);
    }
    return false;
}
