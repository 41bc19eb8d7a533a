/*
 * Pure arithmetic on a crop rectangle: each result depends only on the arguments, so the caller
 * keeps the frame and the drag's start itself.
 */
#include "media/cropgeometry.h"

#include <QLineF>
#include <algorithm>

// With bounds from 0 to 100, a frame 40 wide, base 50 and translation 30, x would be 80 and is
// held at 60.
QRectF CropGeometry::moved(QRectF rect, QPointF base, QPointF translation, QRectF bounds) {
    // The upper limit first, so an oversized frame ends at the lower one.
    const qreal x = std::max(bounds.left(), std::min(base.x() + translation.x(), bounds.right() - rect.width()));
    const qreal y = std::max(bounds.top(), std::min(base.y() + translation.y(), bounds.bottom() - rect.height()));
    return QRectF(QPointF(x, y), rect.size());
}

QRectF CropGeometry::resized(QRectF r, int corner, QPointF location, QRectF bounds, qreal m) {
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not permit.
    const qreal px = std::clamp(location.x(), bounds.left(), std::max(bounds.left(), bounds.right()));
    const qreal py = std::clamp(location.y(), bounds.top(), std::max(bounds.top(), bounds.bottom()));
    switch (corner) {
    case TopLeft: {
        // With the right edge at 200 and a minimum of 60, x stops at 140 even when the pointer is
        // at 170.
        const qreal x = std::min(r.right() - m, px);
        const qreal y = std::min(r.bottom() - m, py);
        return QRectF(x, y, r.right() - x, r.bottom() - y);
    }
    case TopRight: {
        const qreal y = std::min(r.bottom() - m, py);
        return QRectF(r.left(), y, std::max(px - r.left(), m), r.bottom() - y);
    }
    case BottomLeft: {
        const qreal x = std::min(r.right() - m, px);
        return QRectF(x, r.top(), r.right() - x, std::max(py - r.top(), m));
    }
    case BottomRight:
        return QRectF(r.left(), r.top(), std::max(px - r.left(), m), std::max(py - r.top(), m));
    }
    // `corner` is a plain int, so a value outside the enum leaves the frame unchanged.
    return r;
}

bool CropGeometry::pastThreshold(QPointF translation) {
    // Straight-line distance, limit included: a drag of (6, 8) measures exactly 10 and passes.
    return QLineF(QPointF(0, 0), translation).length() >= kDragThreshold;
}
