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
//
// `loading` holds only while a load is in flight. A load that gives no
// picture leaves the item `unavailable`; when the network failed it is also
// `retryable`, and `retry()` loads it again.
class MessagePicture : public PaintedPicture {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadStateChanged)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY loadStateChanged)
    Q_PROPERTY(bool retryable READ retryable NOTIFY loadStateChanged)
public:
    using PaintedPicture::PaintedPicture;

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    bool loading() const { return m_state == LoadState::Loading; }
    bool unavailable() const { return m_state == LoadState::Unavailable || m_state == LoadState::Retryable; }
    bool retryable() const { return m_state == LoadState::Retryable; }
    // Shows the picture it draws in the full-screen viewer, at the picture's
    // own size (the row holds it at the row's size); nothing while it has none
    // yet.
    Q_INVOKABLE void presentFullScreen() const;
    // Loads a picture whose load failed on the network again; nothing otherwise.
    Q_INVOKABLE void retry();

signals:
    void sourceChanged();
    void loadStateChanged();

private:
    enum class LoadState { Idle, Loading, Unavailable, Retryable };
    void start();
    void setLoadState(LoadState state);

    QUrl m_source;
    quint64 m_generation = 0;
    LoadState m_state = LoadState::Idle;
};
