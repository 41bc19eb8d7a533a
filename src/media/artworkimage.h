#pragma once
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The cached cover art of an audio address, filling the item (cropped to
// keep its aspect). Shows nothing while AudioArtwork has no picture for it.
// The picture is taken when the address is set and kept while it is shown,
// even if the covers' cache lets it go meanwhile.
class ArtworkImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
public:
    explicit ArtworkImage(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}
    QString address() const { return m_address; }
    void setAddress(const QString& address);
    void paint(QPainter* painter) override;

signals:
    void addressChanged();

private:
    QString m_address;
    QImage m_image;
};
