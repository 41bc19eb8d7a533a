#pragma once
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The delivery mark of an own message, drawn as line art: a clock while
// sending, one check when delivered, two when read, a red circle with an
// exclamation mark when the send failed. Lines snap to device pixels.
class MessageStatusView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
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
    QML_ELEMENT
public:
    explicit GradientView(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

// The corners of a picture inside a rounded bubble: paints, in `color` (what
// lies behind the bubble), the parts of the item's square corners outside a
// rounded rectangle of `radius`, at the top, the bottom or both. The bubble
// clips its content to its square bounds only, and the software renderer has
// no masks, so a picture at the bubble's edge is rounded this way.
class BubbleCornerMask : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool roundTop READ roundTop WRITE setRoundTop NOTIFY changed)
    Q_PROPERTY(bool roundBottom READ roundBottom WRITE setRoundBottom NOTIFY changed)
public:
    explicit BubbleCornerMask(QQuickItem* parent = nullptr);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool roundTop() const { return m_top; }
    void setRoundTop(bool on);
    bool roundBottom() const { return m_bottom; }
    void setRoundBottom(bool on);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    void update(bool differs);
    qreal m_radius = 16;
    QColor m_color;
    bool m_top = true;
    bool m_bottom = true;
};
