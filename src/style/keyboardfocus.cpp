#include "style/keyboardfocus.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace {
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

// A field the keys type into: a key pressed there says nothing about how
// the focus got there.
bool takesText(const QObject* object) {
    const auto* item = qobject_cast<const QQuickItem*>(object);
    return item && (item->flags() & QQuickItem::ItemAcceptsInputMethod);
}
}  // namespace

KeyboardFocus& KeyboardFocus::shared() {
    static KeyboardFocus* instance = new KeyboardFocus();
    return *instance;
}

KeyboardFocus::KeyboardFocus() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        setParent(app);
        app->installEventFilter(this);
    }
}

void KeyboardFocus::setKeyboard(bool keyboard) {
    if (m_keyboard == keyboard)
        return;
    m_keyboard = keyboard;
    emit changed();
}

void KeyboardFocus::focusIn(QQuickItem* item, Qt::FocusReason reason) {
    const Held before = m_held.value(item->window());
    bool keyboard = m_lastInputKey;
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: keyboard = true; break;
    case Qt::MouseFocusReason: keyboard = false; break;
    // The window came back, or a popup closed: the item that had the focus
    // before keeps what it had.
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        if (before.item == item)
            keyboard = before.keyboard;
        break;
    default: break;
    }
    m_held.insert(item->window(), {item, keyboard});
    setKeyboard(keyboard);
}

void KeyboardFocus::keyPressed(const QKeyEvent& event) {
    // A modifier alone says nothing; neither does a key without a code or a
    // text (an input method's).
    if (isModifierKey(event.key()) || (event.key() == Qt::Key_unknown && event.text().isEmpty()))
        return;
    m_lastInputKey = true;
    QObject* focused = QGuiApplication::focusObject();
    auto* item = qobject_cast<QQuickItem*>(focused);
    if (item && item->hasActiveFocus() && !takesText(item)) {
        if (item->window())
            m_held.insert(item->window(), {item, true});
        setKeyboard(true);
    }
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
        if (auto* item = qobject_cast<QQuickItem*>(watched))
            focusIn(item, static_cast<QFocusEvent*>(event)->reason());
        break;
    // A press asks the focused item first whether it overrides a shortcut
    // (a matching shortcut takes the key then); the press itself reaches the
    // window and then each item it is handed to: the window's copy is enough.
    case QEvent::ShortcutOverride: keyPressed(*static_cast<QKeyEvent*>(event)); break;
    case QEvent::KeyPress:
        if (watched->isWindowType())
            keyPressed(*static_cast<QKeyEvent*>(event));
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        if (watched->isWindowType()) {
            m_lastInputKey = false;
            setKeyboard(false);
            m_held.remove(watched);
        }
        break;
    default: break;
    }
    return false;
}

KeyboardFocusWatch::KeyboardFocusWatch(QObject* parent) : QObject(parent) {
    connect(&KeyboardFocus::shared(), &KeyboardFocus::changed, this, &KeyboardFocusWatch::update);
}

void KeyboardFocusWatch::setItem(QQuickItem* item) {
    if (m_item == item)
        return;
    disconnect(m_focusWatch);
    m_item = item;
    if (item)
        m_focusWatch = connect(item, &QQuickItem::activeFocusChanged, this, &KeyboardFocusWatch::update);
    emit itemChanged();
    update();
}

void KeyboardFocusWatch::update() {
    const bool shown = m_item && m_item->hasActiveFocus() && KeyboardFocus::shared().fromKeyboard();
    if (m_shown == shown)
        return;
    m_shown = shown;
    emit shownChanged();
}
