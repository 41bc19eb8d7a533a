#pragma once
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>

// The delivery mark of an own message, drawn as line art: a clock while
// sending, one check when delivered, two when read, a red circle with an
// exclamation mark when the send failed. Lines snap to device pixels.
class MessageStatusView : public QQuickPaintedItem {
    Q_OBJECT
    // "sending", "delivered", "read" or "failed"
    Q_PROPERTY(QString status READ statusName WRITE setStatusName NOTIFY statusChanged)
public:
    enum class Status { Sending, Delivered, Read, Failed };

    explicit MessageStatusView(QQuickItem* parent = nullptr);

    Status status() const { return m_status; }
    // Stores the state; the item redraws with it.
    void setStatus(Status status);
    QString statusName() const;
    void setStatusName(const QString& name);

    void paint(QPainter* painter) override;

    // The figure of a state in a rectangle, at a device pixel ratio: the
    // stroked paths and, for the failed state, the filled ones.
    struct Figure {
        QPainterPath stroke;
        QPainterPath fill;      // failed: the red circle
        QPainterPath markStroke;  // failed: the white bar
        QPainterPath markFill;    // failed: the white dot
        double lineWidth = 1.3;
    };
    static Figure figure(Status status, const QRectF& rect, double scale);
    static double snap(double value, double scale);

signals:
    void statusChanged();

private:
    Status m_status = Status::Sending;
};

// A transparent-to-dark vertical gradient (clear at the top, 40 % black at
// the bottom) that keeps the time readable on light photos.
class GradientView : public QQuickPaintedItem {
    Q_OBJECT
public:
    explicit GradientView(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};
