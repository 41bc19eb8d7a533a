/*
 * Keeps pen strokes as lists of points, cuts them with an eraser, and feeds both from mouse drags
 * on a canvas item. A gesture runs from a begin call through moves to end(), and m_action lets a
 * move act only on the kind of gesture that was begun. Each begin call first saves the whole
 * stroke list, which undo() and redo() swap with the current one. The canvas holds no drawing of
 * its own: it repaints whenever the strokes emit changed().
 */
#include "media/drawingcanvas.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {
// Projects p onto the line through a and b, then clamps to the segment's ends. For a (0,0), b
// (10,0) and p (13,4), t is 1.3, clamped to 1, and the distance is 5. When a equals b, t is 0,
// which avoids dividing by zero and measures to that point.
qreal distanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const qreal len2 = QPointF::dotProduct(ab, ab);
    qreal t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return QLineF(p, a + ab * t).length();
}
}  // namespace

QRectF DrawingStrokes::bounds() const {
    QRectF out;
    for (const DrawingStroke& s : m_strokes) {
        if (s.points.isEmpty())
            continue;
        qreal minX = s.points.first().x(), maxX = minX, minY = s.points.first().y(), maxY = minY;
        for (const QPointF& p : s.points) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
        const qreal h = s.width / 2;
        // Half the pen width is added on each side: a lone point at (10,10) with width 6 covers 7
        // to 13 both ways. Uniting with the initial null rectangle simply gives the stroke's own.
        out = out.united(QRectF(QPointF(minX - h, minY - h), QPointF(maxX + h, maxY + h)));
    }
    return out;
}

// Must run before the strokes change. The copy shares its data with m_strokes until one of them is
// modified, and redo is dropped because it would lead back to a state that no longer follows.
void DrawingStrokes::snapshot() {
    m_undo.append(m_strokes);
    m_redo.clear();
}

void DrawingStrokes::beginStroke(QPointF point, const QColor& color) {
    // Closes a gesture that is still open, so that an eraser pass without effect does not leave
    // its snapshot behind.
    end();
    snapshot();
    m_strokes.append(DrawingStroke{{point}, color, kPenWidth});
    m_action = Action::Drawing;
    m_last = point;
    emit changed();
}

void DrawingStrokes::extendStroke(QPointF point) {
    if (m_action != Action::Drawing || m_strokes.isEmpty())
        return;
    // Points at most a pixel apart, so the eraser can cut anywhere.
    const qreal length = QLineF(m_last, point).length();
    // A move of 2.5 pixels gives 3 steps of about 0.83 each. The loop starts at 1 because m_last
    // is already in the stroke.
    const int steps = std::max(1, int(std::ceil(length)));
    QList<QPointF>& points = m_strokes.last().points;
    for (int i = 1; i <= steps; ++i)
        points.append(m_last + (point - m_last) * (qreal(i) / steps));
    m_last = point;
    emit changed();
}

void DrawingStrokes::beginErasing(QPointF point) {
    end();
    snapshot();
    m_action = Action::Erasing;
    m_erased = false;
    m_last = point;
    // A segment of no length erases under the pointer at the press itself, before any move.
    eraseSegment(point, point);
}

void DrawingStrokes::eraseTo(QPointF point) {
    if (m_action != Action::Erasing)
        return;
    // Sweeps the whole way from the last position, so a fast move leaves no gaps between two
    // events.
    eraseSegment(m_last, point);
    m_last = point;
}

// May be called repeatedly, as the action is None after the first call. The entry removed is the
// one beginErasing() added, and it equals the current strokes.
void DrawingStrokes::end() {
    if (m_action == Action::Erasing && !m_erased && !m_undo.isEmpty()) {
        m_undo.removeLast();  // an eraser pass that touched nothing is no step
        emit changed();
    }
    m_action = Action::None;
}

// Rebuilds the list from the runs of points the eraser missed. With reach 8 + 3 = 11 and the
// eraser at (20,0), a stroke with points at x = 0 to 40 on y = 0 loses 9 to 31 and becomes two
// strokes, 0 to 8 and 32 to 40.
void DrawingStrokes::eraseSegment(QPointF from, QPointF to) {
    const qreal radius = kEraserWidth / 2;
    QList<DrawingStroke> out;
    bool touched = false;
    for (const DrawingStroke& stroke : std::as_const(m_strokes)) {
        const qreal reach = radius + stroke.width / 2;
        DrawingStroke run{{}, stroke.color, stroke.width};
        for (const QPointF& p : stroke.points) {
            if (distanceToSegment(p, from, to) <= reach) {
                touched = true;
                // Consecutive touched points leave the run empty, so no empty strokes are stored
                // and a wholly covered stroke disappears.
                if (!run.points.isEmpty())
                    out.append(run);
                run.points.clear();
            } else {
                run.points.append(p);
            }
        }
        if (!run.points.isEmpty())
            out.append(run);
    }
    if (!touched)
        return;
    m_strokes = out;
    m_erased = true;
    emit changed();
}

// Positions and pen width are scaled here, so strokes keep their proportions at any scale.
void DrawingStrokes::paint(QPainter* painter, qreal scale) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (const DrawingStroke& s : m_strokes) {
        if (s.points.isEmpty())
            continue;
        painter->setPen(QPen(s.color, s.width * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        // A path with a single point and no line draws nothing; drawPoint with the round cap gives
        // a dot.
        if (s.points.size() == 1) {
            painter->drawPoint(s.points.first() * scale);
            continue;
        }
        QPainterPath path(s.points.first() * scale);
        for (qsizetype i = 1; i < s.points.size(); ++i)
            path.lineTo(s.points[i] * scale);
        painter->drawPath(path);
    }
    painter->restore();
}

// The action is reset directly, without end(), since the history goes too; moves still arriving
// from an open gesture are then ignored.
void DrawingStrokes::clear() {
    m_action = Action::None;
    m_strokes.clear();
    m_undo.clear();
    m_redo.clear();
    emit changed();
}

void DrawingStrokes::undo() {
    // The open gesture is finished first, so a snapshot from an eraser pass without effect is not
    // taken for a step.
    end();
    if (m_undo.isEmpty())
        return;
    m_redo.append(m_strokes);
    m_strokes = m_undo.takeLast();
    emit changed();
}

void DrawingStrokes::redo() {
    end();
    if (m_redo.isEmpty())
        return;
    m_undo.append(m_strokes);
    m_strokes = m_redo.takeLast();
    emit changed();
}

DrawingCanvas::DrawingCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // A Qt Quick item receives no mouse presses until it names the buttons it accepts.
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
}

void DrawingCanvas::setStrokes(DrawingStrokes* strokes) {
    if (strokes == m_strokes)
        return;
    // Without this, changes to the former strokes would go on repainting the canvas.
    if (m_strokes)
        disconnect(m_strokes, nullptr, this, nullptr);
    m_strokes = strokes;
    if (m_strokes)
        connect(m_strokes, &DrawingStrokes::changed, this, [this] { update(); });
    emit strokesChanged();
    update();
}

void DrawingCanvas::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
}

void DrawingCanvas::setEraser(bool eraser) {
    if (eraser == m_eraser)
        return;
    m_eraser = eraser;
    emit eraserChanged();
}

void DrawingCanvas::paint(QPainter* painter) {
    if (m_strokes)
        m_strokes->paint(painter);
}

void DrawingCanvas::mousePressEvent(QMouseEvent* event) {
    if (!m_strokes || event->button() != Qt::LeftButton) {
        // An ignored press passes on to the items beneath.
        event->ignore();
        return;
    }
    m_active = true;
    if (m_eraser)
        m_strokes->beginErasing(event->position());
    else
        m_strokes->beginStroke(event->position(), m_color);
    event->accept();
}

void DrawingCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_active || !m_strokes)
        return;
    // If the eraser is switched in the middle of a drag, this calls the method for the other
    // action, which returns without changing anything.
    if (m_eraser)
        m_strokes->eraseTo(event->position());
    else
        m_strokes->extendStroke(event->position());
}

void DrawingCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // The release position counts as a last move, so the stroke reaches the point where the button
    // was let go.
    mouseMoveEvent(event);
    m_active = false;
    if (m_strokes)
        m_strokes->end();
}

// The grab can be lost without a release event, so the gesture is closed here as well.
void DrawingCanvas::mouseUngrabEvent() {
    m_active = false;
    if (m_strokes)
        m_strokes->end();
}
