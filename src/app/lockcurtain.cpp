#include "app/lockcurtain.h"

#include <QQuickWindow>
#include <QSet>

namespace {
// Every popup object of the scene: popups are QObject children of the item
// or object that declares them (also inside delegates and loaded
// components), and their own content may declare further popups.
void collectPopups(QObject* object, QSet<QObject*>& seen, QList<QObject*>& popups) {
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (object->inherits("QQuickPopup"))
        popups.append(object);
    for (QObject* child : object->children())
        collectPopups(child, seen, popups);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            collectPopups(child, seen, popups);
}
}  // namespace

LockCurtain::LockCurtain(QQuickItem* parent) : QQuickItem(parent) {}

LockCurtain::~LockCurtain() { uncoverOverlay(); }

QQuickItem* LockCurtain::overlayOf(QQuickWindow* window) {
    if (!window || !window->contentItem())
        return nullptr;
    for (QQuickItem* child : window->contentItem()->childItems())
        if (child->inherits("QQuickOverlay"))
            return child;
    return nullptr;
}

int LockCurtain::closePopups(QQuickWindow* window) {
    if (!window || !window->contentItem())
        return 0;
    QSet<QObject*> seen;
    QList<QObject*> popups;
    collectPopups(window->contentItem(), seen, popups);
    int closed = 0;
    for (QObject* popup : std::as_const(popups)) {
        if (!popup->property("visible").toBool())
            continue;
        // At once, without the exit transition: the window is on its way to
        // the background, where animations may not run, and the lock must
        // not wait for one to end.
        const QVariant exit = popup->property("exit");
        const bool skipExit = exit.isValid() && exit.metaType().flags().testFlag(QMetaType::PointerToQObject);
        if (skipExit)
            popup->setProperty("exit", QVariant(exit.metaType()));
        QMetaObject::invokeMethod(popup, "close");
        if (skipExit)
            popup->setProperty("exit", exit);
        ++closed;
    }
    return closed;
}

void LockCurtain::setFocusTarget(QQuickItem* target) {
    if (m_focusTarget == target)
        return;
    m_focusTarget = target;
    emit focusTargetChanged();
    keepFocus();
}

void LockCurtain::setEngaged(bool engaged) {
    if (m_engaged == engaged)
        return;
    m_engaged = engaged;
    apply();
    emit engagedChanged();
}

void LockCurtain::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        uncoverOverlay();
        watch(value.window);
        apply();
    }
}

void LockCurtain::watch(QQuickWindow* window) {
    QObject::disconnect(m_contentWatch);
    QObject::disconnect(m_focusWatch);
    m_window = window;
    if (!window || !window->contentItem())
        return;
    // Queued: a popup hands the focus on at the end of its closing, and the
    // lock takes it back after that.
    m_focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this, &LockCurtain::keepFocus,
                           Qt::QueuedConnection);
    // The overlay is made with the first popup, possibly while locked.
    m_contentWatch = connect(window->contentItem(), &QQuickItem::childrenChanged, this, [this] {
        if (m_engaged && !m_overlay)
            coverOverlay();
    });
}

void LockCurtain::apply() {
    if (!m_window)
        return;
    if (m_engaged) {
        QQuickItem* focused = m_window->activeFocusItem();
        QQuickItem* overlay = overlayOf(m_window);
        bool inPopup = false;
        for (QQuickItem* it = focused; it && !inPopup; it = it->parentItem())
            inPopup = it == overlay || it == m_focusTarget;
        m_focusBefore = inPopup || focused == m_window->contentItem() ? nullptr : focused;
        coverOverlay();
        closePopups(m_window);
        keepFocus();
    } else {
        uncoverOverlay();
        if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
            m_focusBefore->forceActiveFocus(Qt::OtherFocusReason);
        m_focusBefore.clear();
    }
}

void LockCurtain::coverOverlay() {
    QQuickItem* overlay = overlayOf(m_window);
    if (!overlay || overlay == m_overlay)
        return;
    m_overlay = overlay;
    // Nothing drawn, no pointer or key reaches it (a disabled item also
    // gives up the keyboard focus).
    overlay->setOpacity(0);
    overlay->setEnabled(false);
}

void LockCurtain::uncoverOverlay() {
    if (!m_overlay)
        return;
    m_overlay->setOpacity(1);
    m_overlay->setEnabled(true);
    m_overlay.clear();
}

bool LockCurtain::focusAboveLock(QQuickItem* focused) const {
    // The lock's layer and the focused item's layer: the ancestors of each
    // that stand side by side under one parent.
    QQuickItem* lockLayer = parentItem();
    if (!focused || !lockLayer || !lockLayer->parentItem())
        return false;
    QQuickItem* scene = lockLayer->parentItem();
    QQuickItem* layer = focused;
    while (layer && layer->parentItem() != scene)
        layer = layer->parentItem();
    if (!layer || layer == lockLayer)
        return false;
    return layer->z() > lockLayer->z();
}

void LockCurtain::keepFocus() {
    if (!m_engaged || !m_window || !m_focusTarget || !m_focusTarget->isVisible())
        return;
    QQuickItem* focused = m_window->activeFocusItem();
    for (QQuickItem* it = focused; it; it = it->parentItem())
        if (it == m_focusTarget)
            return;
    if (focusAboveLock(focused))
        return;
    m_focusTarget->forceActiveFocus(Qt::OtherFocusReason);
}
