#pragma once
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "media/pictureitem.h"

// A picture of the message list (a photo of the grid or a sender's avatar).
// Rows are recycled for other messages, so a new address clears the picture
// at once: what the image cache's memory holds for it shows in the same
// frame, anything else loads through the cache and is drawn only if the
// item still shows that address when it arrives. Pictures are decoded for
// the item's size in device pixels. A photo being sent
// ("image://brelo-local/<client id>") is decoded from the bytes the chat
// service keeps for it.
class MessagePicture : public PaintedPicture {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
public:
    using PaintedPicture::PaintedPicture;

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    // Shows the picture it draws in the full-screen viewer, at the picture's
    // own size (the row holds it at the row's size); nothing while it has none
    // yet.
    Q_INVOKABLE void presentFullScreen() const;

signals:
    void sourceChanged();

private:
    QUrl m_source;
    quint64 m_generation = 0;
};
