#include "conversation/messagepicture.h"

#include "conversation/localphotoprovider.h"
#include "media/imagecache.h"
#include "media/mediapresenter.h"

void MessagePicture::setSource(const QUrl& source) {
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    start();
}

void MessagePicture::retry() {
    if (m_state == LoadState::Retryable)
        start();
}

void MessagePicture::start() {
    const quint64 generation = ++m_generation;
    const QUrl source = m_source;
    if (source.isEmpty()) {
        setPicture({});
        setLoadState(LoadState::Idle);
        return;
    }
    if (source.scheme() == QLatin1String("image") && source.host() == QLatin1String(LocalPhotoProvider::kName)) {
        setPicture(LocalPhotoProvider::image(source.path(QUrl::FullyEncoded).mid(1)));
        setLoadState(LoadState::Idle);
        return;
    }
    // Pictures are decoded for the size the item shows them at; a row being
    // built has its size by the next turn of the event loop.
    const QImage hit = ImageCache::shared().cachedImage(source, pixelBox());
    setPicture(hit);
    if (!hit.isNull()) {
        setLoadState(LoadState::Idle);
        return;
    }
    setLoadState(LoadState::Loading);
    auto load = [this, source, generation] {
        if (generation != m_generation)
            return;
        QCoro::connect(ImageCache::shared().load(source, pixelBox()), this,
                       [this, generation](const ImageCache::Loaded& result) {
                           if (generation != m_generation)
                               return;  // another address, or another try, meanwhile
                           setPicture(result.image);
                           if (!result.image.isNull())
                               setLoadState(LoadState::Idle);
                           else if (result.failure == ImageCache::Failure::Network)
                               setLoadState(LoadState::Retryable);
                           else
                               setLoadState(LoadState::Unavailable);
                       });
    };
    if (pixelBox().isEmpty())
        QMetaObject::invokeMethod(this, load, Qt::QueuedConnection);
    else
        load();
}

void MessagePicture::setLoadState(LoadState state) {
    if (state == m_state)
        return;
    m_state = state;
    emit loadStateChanged();
}

void MessagePicture::presentFullScreen() const {
    if (!ready())
        return;
    const QImage shown = picture();
    if (ImageCache::keyFor(m_source).isEmpty()) {
        MediaPresenter::shared().presentImage(shown);  // a photo being sent: already whole
        return;
    }
    // The cache has it at its own size in memory or on disk; the row's
    // picture stands in should that fail.
    QCoro::connect(ImageCache::shared().image(m_source), &MediaPresenter::shared(), [shown](const QImage& whole) {
        MediaPresenter::shared().presentImage(whole.isNull() ? shown : whole);
    });
}
