/*
 * Paints three small items: a message's delivery mark, a shade that darkens downwards, and a cover
 * that hides the corners around a rounded box. For the mark, figure() works out the shapes from
 * status, size and pixel scale, and paint() gives them pens and brushes. Setters store a value,
 * signal and ask for a repaint only when it differs; the painting itself starts from the item's
 * current state each time.
 */
#include "conversation/messagestatusview.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

MessageStatusView::MessageStatusView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(false);
    setAntialiasing(true);
    // paint() takes its pixel scale from the window, so a new window calls for a new drawing.
    connect(this, &QQuickItem::windowChanged, this, [this] { update(); });
}

void MessageStatusView::setStatus(Status status) {
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
    update();
}

QString MessageStatusView::statusName() const {
    switch (m_status) {
    case Status::Delivered: return QStringLiteral("delivered");
    case Status::Read: return QStringLiteral("read");
    case Status::Failed: return QStringLiteral("failed");
    case Status::Sending: break;
    }
    return QStringLiteral("sending");
}

// Any other name, the empty one included, counts as sending.
void MessageStatusView::setStatusName(const QString& name) {
    if (name == QLatin1String("delivered"))
        setStatus(Status::Delivered);
    else if (name == QLatin1String("read"))
        setStatus(Status::Read);
    else if (name == QLatin1String("failed"))
        setStatus(Status::Failed);
    else
        setStatus(Status::Sending);
}

// Moves a coordinate to the nearest whole device pixel: at scale 2, 7.3 becomes 14.6, rounds to 15
// and gives 7.5. The scale must not be 0.
double MessageStatusView::snap(double value, double scale) {
    return std::round(scale * value) / scale;  // halves away from zero
}

MessageStatusView::Figure MessageStatusView::figure(Status status, const QRectF& r, double s) {
    Figure f;
    const double m = std::min(r.width(), r.height());
    const double cy = snap(r.center().y(), s);
    // A tick has a fixed size, 7 units wide around x, whatever the item's size. Since y grows
    // downwards, its low point is at cy + 2.24 and its tip at cy - 2.52.
    auto check = [cy](QPainterPath& path, double x) {
        path.moveTo(x - 3.5, cy);
        path.lineTo(x - 1.05, cy + 2.24);
        path.lineTo(x + 3.5, cy - 2.52);
    };
    switch (status) {
    case Status::Sending: {
        const double cx = snap(r.center().x(), s);
        // In a 16 by 16 item R is 6.4; with half of the 1.3 pen outside it the ring reaches 7.05
        // and stays within the 8 available.
        const double R = 0.4 * m;
        f.stroke.addEllipse(QPointF(cx, cy), R, R);
        f.stroke.moveTo(cx, cy);
        f.stroke.lineTo(cx, cy - 0.52 * R);
        // Back to the centre, so that the second hand starts there and not at the first one's tip.
        f.stroke.moveTo(cx, cy);
        f.stroke.lineTo(cx + 0.62 * R, cy);
        break;
    }
    case Status::Delivered:
        check(f.stroke, r.center().x());
        break;
    case Status::Read:
        // Two ticks 4 units apart overlap and together span 11 units, 5.5 to each side of the
        // centre.
        check(f.stroke, r.center().x() - 2);
        check(f.stroke, r.center().x() + 2);
        break;
    case Status::Failed: {
        const double cx = snap(r.center().x(), s);
        // The disc is filled without an outline, so it may take the whole shorter side. At 16
        // units R is 8: the bar runs from 3.6 above the centre to 0.96 below, and the dot sits 3.6
        // below.
        const double R = 0.5 * m;
        f.fill.addEllipse(QPointF(cx, cy), R, R);
        f.markStroke.moveTo(cx, cy - 0.45 * R);
        f.markStroke.lineTo(cx, cy + 0.12 * R);
        f.markFill.addEllipse(QPointF(cx, cy + 0.45 * R), 0.9, 0.9);
        f.lineWidth = 1.4;
        break;
    }
    }
    return f;
}

void MessageStatusView::paint(QPainter* painter) {
    // Before the item has a window the primary screen's ratio stands in, and 1.0 without a screen.
    const double scale = window() ? window()->effectiveDevicePixelRatio()
                                  : (qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0);
    const QRectF r(0, 0, width(), height());
    const Figure f = figure(m_status, r, scale);
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen;
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setMiterLimit(2);
    pen.setWidthF(1.3);
    switch (m_status) {
    // Adding 0.5 makes the cast to int round: 0.45 gives 115, 0.6 gives 153 and 0.85 gives 217.
    // The mark grows brighter as the message gets further.
    case Status::Sending: pen.setColor(QColor(255, 255, 255, int(0.45 * 255 + 0.5))); break;
    case Status::Delivered: pen.setColor(QColor(255, 255, 255, int(0.6 * 255 + 0.5))); break;
    case Status::Read: pen.setColor(QColor(255, 255, 255, int(0.85 * 255 + 0.5))); break;
    case Status::Failed: {
        // The disc goes first because bar and dot are drawn over it. Pen and brush take turns so
        // that no shape gets both, and the return skips the shared stroke below.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgbF(1.0f, 0.35f, 0.33f, 1.0f));
        painter->drawPath(f.fill);
        pen.setColor(Qt::white);
        pen.setWidthF(1.4);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(f.markStroke);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        painter->drawPath(f.markFill);
        return;
    }
    }
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(f.stroke);
}

GradientView::GradientView(QQuickItem* parent) : QQuickPaintedItem(parent) { setOpaquePainting(false); }

void GradientView::paint(QPainter* painter) {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    // An alpha of 102 is 40 percent of 255.
    gradient.setColorAt(1, QColor(0, 0, 0, 102));
    painter->fillRect(QRectF(0, 0, width(), height()), gradient);
}

BubbleCornerMask::BubbleCornerMask(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(false);
    setAntialiasing(true);
}

void BubbleCornerMask::update(bool differs) {
    if (!differs)
        return;
    emit changed();
    // Named in full to reach the base's repaint request, as this class has an update of its own.
    QQuickPaintedItem::update();
}

void BubbleCornerMask::setRadius(qreal radius) {
    // Compared before the new value is stored, but signalled after, so a listener to changed()
    // already reads the new radius.
    const bool differs = !qFuzzyCompare(m_radius, radius);
    m_radius = radius;
    update(differs);
}

void BubbleCornerMask::setColor(const QColor& color) {
    const bool differs = m_color != color;
    m_color = color;
    update(differs);
}

void BubbleCornerMask::setRoundTop(bool on) {
    const bool differs = m_top != on;
    m_top = on;
    update(differs);
}

void BubbleCornerMask::setRoundBottom(bool on) {
    const bool differs = m_bottom != on;
    m_bottom = on;
    update(differs);
}

void BubbleCornerMask::paint(QPainter* painter) {
    const QRectF box(0, 0, width(), height());
    // Limits the radius to half of each side: a box of 40 by 20 with radius 16 gets 10.
    const qreal r = std::min({m_radius, box.width() / 2, box.height() / 2});
    if (r <= 0 || (!m_top && !m_bottom))
        return;
    QPainterPath outside;
    outside.addRect(box);
    QPainterPath inside;
    inside.addRoundedRect(box, r, r);
    // What is left are the four corner pieces between the box and its rounded shape.
    outside = outside.subtracted(inside);
    painter->setRenderHint(QPainter::Antialiasing);
    // With one end round only a strip of height r is painted: in a box 60 high with r 16, from 0
    // to 16 or from 44 to 60. As r is at most half the height, the strip does not reach the other
    // corners.
    if (!(m_top && m_bottom))
        painter->setClipRect(m_top ? QRectF(0, 0, box.width(), r) : QRectF(0, box.height() - r, box.width(), r));
    painter->fillPath(outside, m_color);
}
