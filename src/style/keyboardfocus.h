#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

// Whether the keyboard put the focus where it is: the focus ring every
// control draws (BreloFocusRing) shows only then, never after a click.
//
// The keyboard has the focus when the item holding it took it by Tab, Backtab
// or a shortcut; when it came by other means (a screen or sheet handing it
// on) while the last thing the user did was a key press; or when a key was
// pressed on it (an arrow moving a list's current row). Text fields are the
// exception to the last rule: typing into a field that was clicked shows no
// ring. It stays the keyboard's while the window loses and regains activation
// or a popup comes and goes. A pointer press anywhere, or focus taken by a
// click, ends it.
//
// One instance for the process: it watches the application's events from
// the first ring made on.
class KeyboardFocus : public QObject {
    Q_OBJECT
public:
    static KeyboardFocus& shared();

    // Whether the item that holds the active focus got it from the keyboard.
    bool fromKeyboard() const { return m_keyboard; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardFocus();
    void setKeyboard(bool keyboard);
    void focusIn(QQuickItem* item, Qt::FocusReason reason);
    void keyPressed(const QKeyEvent& event);

    bool m_keyboard = false;
    // The user's last input was a key (else a pointer, or nothing yet).
    bool m_lastInputKey = false;
    // Per window, the item that last took the focus there and whether the
    // keyboard put it there: what the window gets back when it is active again.
    struct Held {
        QPointer<QQuickItem> item;
        bool keyboard = false;
    };
    QHash<const QObject*, Held> m_held;
};

// One item's share of it, for QML: `shown` while `item` has the active focus
// (itself or an item inside it) and the keyboard put it there.
class KeyboardFocusWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    explicit KeyboardFocusWatch(QObject* parent = nullptr);

    QQuickItem* item() const { return m_item; }
    void setItem(QQuickItem* item);
    bool shown() const { return m_shown; }

signals:
    void itemChanged();
    void shownChanged();

private:
    void update();

    QPointer<QQuickItem> m_item;
    QMetaObject::Connection m_focusWatch;
    bool m_shown = false;
};
