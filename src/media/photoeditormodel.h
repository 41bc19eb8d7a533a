#pragma once
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <QVariantList>
#include <functional>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "media/drawingcanvas.h"

// One picked photo handed to the editor; every presentation gets a new id.
struct EditingPhoto {
    QUuid id = QUuid::createUuid();
    QByteArray data;
};

// The photo editor's state and actions: draw or erase strokes over the
// picture, turn it a quarter turn clockwise, crop it with a frame, type a
// caption, and send the result as a JPEG (quality 90) with the trimmed
// caption, or none when it is blank. Strokes stay on the canvas until a bake
// (rotate, leaving crop mode, send) paints them into the picture.
class PhotoEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Editors are opened through MediaPresenter")
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QImage workingImage READ workingImage NOTIFY workingImageChanged)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QColor penColor READ penColor NOTIFY toolChanged)
    Q_PROPERTY(bool isEraser READ isEraser WRITE setEraser NOTIFY toolChanged)
    Q_PROPERTY(QSizeF containerSize READ containerSize WRITE setContainerSize NOTIFY containerSizeChanged)
    Q_PROPERTY(QRectF cropRect READ cropRect WRITE setCropRect NOTIFY cropRectChanged)
    Q_PROPERTY(QRectF displayRect READ displayRect NOTIFY displayRectChanged)
    Q_PROPERTY(QVariantList palette READ palette CONSTANT)
    Q_PROPERTY(DrawingStrokes* strokes READ strokes CONSTANT)
public:
    enum Mode { Draw, Crop };
    Q_ENUM(Mode)

    static constexpr int kJpegQuality = 90;

    using SendHandler = std::function<void(const QByteArray& jpeg, const std::optional<QString>& caption)>;
    using CancelHandler = std::function<void()>;

    explicit PhotoEditorModel(QObject* parent = nullptr);
    PhotoEditorModel(const EditingPhoto& photo, SendHandler onSend, CancelHandler onCancel,
                     QObject* parent = nullptr);

    QUuid photoId() const { return m_photoId; }
    Mode mode() const { return m_mode; }
    QImage workingImage() const { return m_working; }
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    QColor penColor() const { return m_penColor; }
    bool isEraser() const { return m_eraser; }
    void setEraser(bool eraser);
    QSizeF containerSize() const { return m_container; }
    void setContainerSize(QSizeF size);
    QRectF cropRect() const { return m_cropRect; }
    void setCropRect(QRectF rect);
    QRectF displayRect() const { return displayRect(m_container); }
    QVariantList palette() const;
    DrawingStrokes* strokes() { return &m_strokes; }

    // Where the picture shows in an area of `size`: aspect fit, centred;
    // empty when either has no width.
    QRectF displayRect(QSizeF size) const;

    // Actions.
    Q_INVOKABLE void selectColor(const QColor& color);  // also turns the eraser off
    Q_INVOKABLE void toggleEraser();
    Q_INVOKABLE void bakeDrawing();
    Q_INVOKABLE void rotate();
    Q_INVOKABLE void toggleCropMode();
    Q_INVOKABLE void applyCrop();
    Q_INVOKABLE void send();
    Q_INVOKABLE void cancel();

    // The six pen colours, in palette order.
    static QList<QColor> paletteColors();

signals:
    void modeChanged();
    void workingImageChanged();
    void captionChanged();
    void toolChanged();
    void containerSizeChanged();
    void cropRectChanged();
    void displayRectChanged();
    // Also delivered to the handlers given at construction.
    void sent(const QByteArray& jpeg, const QVariant& caption);
    void cancelled();

private:
    void setMode(Mode mode);
    void setWorkingImage(const QImage& image);

    QUuid m_photoId;
    SendHandler m_onSend;
    CancelHandler m_onCancel;
    QImage m_working;
    QString m_caption;
    Mode m_mode = Draw;
    QColor m_penColor;
    bool m_eraser = false;
    QSizeF m_container;
    QRectF m_cropRect;
    DrawingStrokes m_strokes;
};
