/*
 * Holds a photo under edit as one bitmap with a separate layer of strokes, and turns the user's
 * actions into changes to that bitmap. displayRect ties the two together: strokes use the size of
 * the rectangle it returns, and the crop frame is given in the container's coordinates, so both
 * depend on the bitmap's shape. That is why rotate, applyCrop and send bake the strokes before
 * anything else. Later bitmaps go through setWorkingImage, and send falls back to cancel when no
 * JPEG comes out.
 */
#include "media/photoeditormodel.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <cmath>

#include "media/phototransforms.h"

namespace {
// A value within rounding noise of a whole number is that number, so a frame
// on exact pixel edges is not widened by the outward rounding.
qreal snapped(qreal v) {
    // For example, 300.0000000001 becomes 300, where ceil alone would give 301 and add a pixel
    // column.
    const qreal r = std::round(v);
    return std::abs(v - r) < 1e-6 ? r : v;
}
}  // namespace

PhotoEditorModel::PhotoEditorModel(QObject* parent) : PhotoEditorModel(EditingPhoto{}, {}, {}, parent) {}

// Either handler may be empty; send and cancel test them before calling. Data that does not decode
// leaves m_working null, which displayRect, applyCrop and send check for.
PhotoEditorModel::PhotoEditorModel(const EditingPhoto& photo, SendHandler onSend, CancelHandler onCancel,
                                   QObject* parent)
    : QObject(parent),
      m_photoId(photo.id),
      m_onSend(std::move(onSend)),
      m_onCancel(std::move(onCancel)),
      m_working(PhotoTransforms::decodeUpright(photo.data)),
      m_penColor(paletteColors().first()) {}

QList<QColor> PhotoEditorModel::paletteColors() {
    return {QColor(255, 59, 48), QColor(255, 204, 0), QColor(52, 199, 89),
            QColor(0, 122, 255), QColor(255, 255, 255), QColor(0, 0, 0)};
}

QVariantList PhotoEditorModel::palette() const {
    QVariantList out;
    for (const QColor& c : paletteColors())
        out.append(c);
    return out;
}

void PhotoEditorModel::setCaption(const QString& caption) {
    if (caption == m_caption)
        return;
    m_caption = caption;
    emit captionChanged();
}

void PhotoEditorModel::setEraser(bool eraser) {
    if (eraser == m_eraser)
        return;
    m_eraser = eraser;
    emit toolChanged();
}

void PhotoEditorModel::selectColor(const QColor& color) {
    m_penColor = color;
    m_eraser = false;
    emit toolChanged();
}

void PhotoEditorModel::toggleEraser() { setEraser(!m_eraser); }

void PhotoEditorModel::setContainerSize(QSizeF size) {
    if (size == m_container)
        return;
    // Taken before m_container changes, since the frame is still in the old rectangle's
    // coordinates.
    const QRectF before = displayRect(m_container);
    m_container = size;
    emit containerSizeChanged();
    emit displayRectChanged();
    // The area changes size while cropping (the palette hides, the window is
    // resized): the frame keeps covering the same part of the picture.
    const QRectF after = displayRect(m_container);
    // An empty old rectangle would mean dividing by zero below.
    if (m_mode == Crop && before.width() > 0 && before.height() > 0 && !after.isEmpty()) {
        const qreal sx = after.width() / before.width();
        const qreal sy = after.height() / before.height();
        // Offset and size scale with the picture: if it shrinks from 800 to 400 wide, a frame 200
        // from its left edge and 300 wide ends up 100 from it and 150 wide.
        setCropRect(QRectF(after.left() + (m_cropRect.left() - before.left()) * sx,
                           after.top() + (m_cropRect.top() - before.top()) * sy, m_cropRect.width() * sx,
                           m_cropRect.height() * sy));
    }
}

// The frame is stored as given, even outside the picture; applyCrop limits it to the bitmap.
void PhotoEditorModel::setCropRect(QRectF rect) {
    if (rect == m_cropRect)
        return;
    m_cropRect = rect;
    emit cropRectChanged();
}

void PhotoEditorModel::setMode(Mode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void PhotoEditorModel::setWorkingImage(const QImage& image) {
    m_working = image;
    emit workingImageChanged();
    // The display rectangle is computed from the picture's proportions, so it may move although
    // the container did not.
    emit displayRectChanged();
}

QRectF PhotoEditorModel::displayRect(QSizeF size) const {
    if (m_working.isNull() || !(size.width() > 0))
        return {};
    const QSizeF picture = m_working.deviceIndependentSize();
    // The smaller ratio makes both sides fit: a 4000 x 3000 picture in an 800 x 800 area gets 0.2,
    // so it shows as 800 x 600 with 100 free above and below.
    const qreal scale = std::min(size.width() / picture.width(), size.height() / picture.height());
    // Written as a negation so that NaN is caught as well as zero and negative scales.
    if (!(scale > 0))
        return {};
    const QSizeF fitted = picture * scale;
    return QRectF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted.width(),
                  fitted.height());
}

void PhotoEditorModel::bakeDrawing() {
    if (m_strokes.bounds().isEmpty())
        return;
    const QRectF display = displayRect(m_container);
    // Without a usable display rectangle the strokes cannot be mapped; they stay on the canvas.
    if (!(display.width() > 1))
        return;
    const QSizeF picture = m_working.deviceIndependentSize();
    QImage out(m_working.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(m_working.devicePixelRatio());
    out.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is handed on. Painting uses logical
        // units, because the image already carries its device pixel ratio.
        QPainter painter(&out);
        painter.drawImage(QRectF(QPointF(0, 0), picture), m_working);
        // The canvas has the display rectangle's size: its coordinates map
        // proportionally onto the picture.
        painter.scale(picture.width() / display.width(), picture.height() / display.height());
        m_strokes.paint(&painter);
    }
    setWorkingImage(out);
    // Cleared once painted in, or the next bake would draw the same strokes again.
    m_strokes.clear();
}

void PhotoEditorModel::rotate() {
    // The strokes belong to the unrotated picture, so they must be in it before it turns.
    bakeDrawing();
    setWorkingImage(PhotoTransforms::rotated90(m_working));
    setMode(Draw);  // a crop frame being adjusted is dropped
}

void PhotoEditorModel::toggleCropMode() {
    if (m_mode == Draw) {
        // Set before the mode changes, so whoever reacts to modeChanged finds a frame around the
        // whole picture.
        setCropRect(displayRect(m_container));
        setMode(Crop);
    } else {
        applyCrop();
    }
}

void PhotoEditorModel::applyCrop() {
    // Baking keeps the bitmap's size and pixel ratio, so the display rectangle still matches the
    // frame.
    bakeDrawing();
    const QRectF d = displayRect(m_container);
    if (d.width() > 1 && d.height() > 1 && !m_cropRect.isEmpty() && !m_working.isNull()) {
        // Position and size become fractions of the displayed picture, which makes the display
        // scale and the pixel ratio drop out. With the picture shown 800 wide from 0, a frame from
        // 200 to 600 gives x = 0.25 and w = 0.5; on 4000 pixels that is 1000 to 3000.
        const qreal x = std::max(0.0, (m_cropRect.left() - d.left()) / d.width());
        const qreal y = std::max(0.0, (m_cropRect.top() - d.top()) / d.height());
        const qreal w = std::min(m_cropRect.width() / d.width(), 1.0 - x);
        const qreal h = std::min(m_cropRect.height() / d.height(), 1.0 - y);
        const qreal pw = m_working.width(), ph = m_working.height();
        const int left = int(std::floor(snapped(x * pw)));
        const int top = int(std::floor(snapped(y * ph)));
        // Right and bottom are exclusive edges; QRect's corner is inclusive, hence the minus one
        // below.
        const int right = int(std::ceil(snapped((x + w) * pw)));
        const int bottom = int(std::ceil(snapped((y + h) * ph)));
        // Only what lies on the bitmap can be cut.
        const QRect cut = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & m_working.rect();
        if (cut.width() > 1 && cut.height() > 1) {
            QImage out = m_working.copy(cut);
            out.setDevicePixelRatio(m_working.devicePixelRatio());
            setWorkingImage(out);
        }
    }
    // Crop mode ends even when the frame was too small to cut anything.
    setMode(Draw);
}

void PhotoEditorModel::send() {
    bakeDrawing();
    QByteArray jpeg;
    if (!m_working.isNull()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(kJpegQuality);
        if (!writer.write(m_working))
            jpeg.clear();
    }
    // Reached with a null picture or a failed write; the caller then hears a cancel instead of a
    // send.
    if (jpeg.isEmpty()) {
        cancel();
        return;
    }
    const QString trimmed = m_caption.trimmed();
    const std::optional<QString> caption = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    emit sent(jpeg, caption ? QVariant(*caption) : QVariant());
    // Last: the handler may end the presentation and with it this model.
    if (SendHandler handler = m_onSend)
        handler(jpeg, caption);
}

void PhotoEditorModel::cancel() {
    emit cancelled();
    // The handler is called through a local copy, which stays alive even if the call destroys this
    // model and its members.
    if (CancelHandler handler = m_onCancel)
        handler();
}
