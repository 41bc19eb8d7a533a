#pragma once
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class QPainter;

// One pen stroke: its points (never further apart than a pixel), colour and
// width, drawn as a path with round caps and joins.
struct DrawingStroke {
    QList<QPointF> points;
    QColor color;
    qreal width = 6;
};

// The strokes drawn on the photo editor's canvas and not yet baked into the
// picture, with undo and redo. The eraser removes the touched parts of
// strokes (a stroke may fall apart in two), never the picture below.
class DrawingStrokes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Strokes belong to a photo editor")
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY changed)
public:
    static constexpr qreal kPenWidth = 6;
    static constexpr qreal kEraserWidth = 16;

    using QObject::QObject;

    const QList<DrawingStroke>& strokes() const { return m_strokes; }
    bool isEmpty() const { return m_strokes.isEmpty(); }
    // The area the strokes cover, pen width included; empty without strokes.
    QRectF bounds() const;

    void beginStroke(QPointF point, const QColor& color);
    void extendStroke(QPointF point);
    void beginErasing(QPointF point);
    void eraseTo(QPointF point);
    void end();

    // Draws every stroke, its coordinates multiplied by `scale`.
    void paint(QPainter* painter, qreal scale = 1.0) const;
    // Forgets the strokes and their history (after a bake).
    void clear();

    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();

signals:
    void changed();

private:
    void eraseSegment(QPointF from, QPointF to);
    void snapshot();

    QList<DrawingStroke> m_strokes;
    QList<QList<DrawingStroke>> m_undo;
    QList<QList<DrawingStroke>> m_redo;
    enum class Action { None, Drawing, Erasing } m_action = Action::None;
    bool m_erased = false;
    QPointF m_last;
};

// The canvas over the picture: draws with the left button (pen tablets and
// touch arrive as the same presses) in the pen colour, or erases.
class DrawingCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DrawingStrokes* strokes READ strokes WRITE setStrokes NOTIFY strokesChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool eraser READ eraser WRITE setEraser NOTIFY eraserChanged)
public:
    explicit DrawingCanvas(QQuickItem* parent = nullptr);

    DrawingStrokes* strokes() const { return m_strokes; }
    void setStrokes(DrawingStrokes* strokes);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool eraser() const { return m_eraser; }
    void setEraser(bool eraser);

    void paint(QPainter* painter) override;

signals:
    void strokesChanged();
    void colorChanged();
    void eraserChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    QPointer<DrawingStrokes> m_strokes;
    QColor m_color = Qt::red;
    bool m_eraser = false;
    bool m_active = false;
};
