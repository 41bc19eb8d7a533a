#pragma once
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

// Keeps the window's popups from showing above the passcode lock.
//
// Qt Quick draws every popup (sheets, menus, dialogs, the file dialog) in the
// window's overlay, which stands above every item of the scene: no z of the
// lock layer covers it. So while the curtain is `engaged`, every open popup
// is closed and the overlay draws nothing and takes no input, so the lock
// is the top of the window and keeps the keyboard. A popup that opens while
// the lock is on (a late error, say) waits unseen until it is lifted.
//
// The call screen and the minimised call bar are items of the scene above
// the lock layer, not popups: they stay reachable.
//
// The keyboard stays with the lock (`focusTarget`): whenever the focus goes
// to nothing, to the window's root, to the overlay or to an item of a layer
// below the lock, it is handed back. A layer that stands above the lock's
// own (the call screen) keeps the focus it takes. Once the lock is lifted,
// the keyboard goes back to where it was, when that is still on screen.
class LockCurtain : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool engaged READ engaged WRITE setEngaged NOTIFY engagedChanged)
    Q_PROPERTY(QQuickItem* focusTarget READ focusTarget WRITE setFocusTarget NOTIFY focusTargetChanged)

public:
    explicit LockCurtain(QQuickItem* parent = nullptr);
    ~LockCurtain() override;

    bool engaged() const { return m_engaged; }
    void setEngaged(bool engaged);
    QQuickItem* focusTarget() const { return m_focusTarget; }
    void setFocusTarget(QQuickItem* target);

    // Closes every open popup of the window; returns how many were open.
    static int closePopups(QQuickWindow* window);
    // The window's overlay item, when one has been made (the first popup
    // makes it).
    static QQuickItem* overlayOf(QQuickWindow* window);

signals:
    void engagedChanged();
    void focusTargetChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void watch(QQuickWindow* window);
    void apply();
    void coverOverlay();
    void uncoverOverlay();
    void keepFocus();
    // Whether the focused item belongs to a layer that stands above the lock.
    bool focusAboveLock(QQuickItem* focused) const;

    bool m_engaged = false;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_overlay;  // covered while engaged
    QPointer<QQuickItem> m_focusTarget;
    QPointer<QQuickItem> m_focusBefore;  // where the keyboard was when the lock came
    QMetaObject::Connection m_contentWatch;
    QMetaObject::Connection m_focusWatch;
};
