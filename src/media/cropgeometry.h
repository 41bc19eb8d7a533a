#pragma once
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// The crop frame's rules: moving it inside the picture, resizing it by a
// corner without going below a minimum size, and the distance a drag must
// cover before it does either. Exposed to QML as the singleton CropGeometry.
class CropGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(Corner)

    static constexpr qreal kDragThreshold = 10.0;
    static constexpr qreal kHandleSize = 22.0;
    static constexpr qreal kMinSize = 60.0;

    using QObject::QObject;

    // The frame moved from its origin at the drag's start, `base`, by
    // `translation`, kept inside `bounds`; its size never changes. A frame
    // larger than `bounds` sticks to the left or top edge.
    Q_INVOKABLE static QRectF moved(QRectF rect, QPointF base, QPointF translation, QRectF bounds);
    // The frame with `corner` dragged to `location` (clamped into `bounds`):
    // the two edges meeting there follow, the opposite ones stay, and
    // neither side falls below `minSize`.
    Q_INVOKABLE static QRectF resized(QRectF rect, int corner, QPointF location, QRectF bounds, qreal minSize);
    // Whether a drag has gone far enough to act.
    Q_INVOKABLE static bool pastThreshold(QPointF translation);
};
