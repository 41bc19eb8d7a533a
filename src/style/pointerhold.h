#pragma once
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

// What a sheet holds of the pointer: a point whose grab is held inside
// `scope` (the sheet) stays the sheet's. Qt delivers a press to what is on
// top and then to the pointer handlers of everything beneath it as well, each
// of which keeps a passive grab of the point: a row's tap or swipe handler
// under a sheet would go on to tap, or hand the point's moves to the list it
// lies in, which would scroll with a drag that began on the sheet. While the
// point's grab is held inside `scope`, handlers outside it lose their passive
// grab before the point's next move or release reaches them: mouse, touch and
// pen alike.
class PointerHold : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* scope READ scope WRITE setScope NOTIFY scopeChanged)

public:
    explicit PointerHold(QQuickItem* parent = nullptr);
    ~PointerHold() override;

    QQuickItem* scope() const { return m_scope; }
    void setScope(QQuickItem* scope);

signals:
    void scopeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);
    // The grabber (an item, or a handler of one) lies in the scope.
    bool inside(QObject* grabber) const;

    QPointer<QQuickItem> m_scope;
    QPointer<QQuickWindow> m_window;
};
