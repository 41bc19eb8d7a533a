#include "conversation/messagepicture.h"

#include "conversation/localphotoprovider.h"
#include "media/imagecache.h"
#include "media/mediapresenter.h"

void MessagePicture::setSource(const QUrl& source) {
    if (source == m_source)
        return;
    m_source = source;
    const quint64 generation = ++m_generation;
    emit sourceChanged();
    if (source.isEmpty()) {
        setPicture({});
        return;
    }
    if (source.scheme() == QLatin1String("image") && source.host() == QLatin1String(LocalPhotoProvider::kName)) {
        setPicture(LocalPhotoProvider::image(source.path(QUrl::FullyEncoded).mid(1)));
        return;
    }
    // Pictures are decoded for the size the item shows them at; a row being
    // built has its size by the next turn of the event loop.
    const QImage hit = ImageCache::shared().cachedImage(source, pixelBox());
    setPicture(hit);
    if (!hit.isNull())
        return;
    auto load = [this, source, generation] {
        if (generation != m_generation)
            return;
        QCoro::connect(ImageCache::shared().image(source, pixelBox()), this, [this, generation](const QImage& result) {
            if (generation == m_generation)  // still the same address
                setPicture(result);
        });
    };
    if (pixelBox().isEmpty())
        QMetaObject::invokeMethod(this, load, Qt::QueuedConnection);
    else
        load();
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
