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
    ImageCache& cache = ImageCache::shared();
    const QImage hit = cache.cachedImage(source);
    setPicture(hit);
    if (!hit.isNull())
        return;
    QCoro::connect(cache.image(source), this, [this, generation](const QImage& result) {
        if (generation == m_generation)  // still the same address
            setPicture(result);
    });
}

void MessagePicture::presentFullScreen() const {
    if (ready())
        MediaPresenter::shared().presentImage(picture());
}
