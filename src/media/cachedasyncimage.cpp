#include "media/cachedasyncimage.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "media/imagecache.h"

CachedAsyncImage::CachedAsyncImage(QQuickItem* parent) : PaintedPicture(parent) {
    connect(this, &PaintedPicture::pictureChanged, this, &CachedAsyncImage::updatePlaceholder);
}

void CachedAsyncImage::setUrl(const QUrl& url) {
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
    if (isComponentComplete())
        load();
}

void CachedAsyncImage::setPlaceholder(QQmlComponent* component) {
    if (component == m_placeholder)
        return;
    if (m_placeholderItem)
        m_placeholderItem->deleteLater();
    m_placeholder = component;
    emit placeholderChanged();
    if (isComponentComplete())
        makePlaceholder();
}

void CachedAsyncImage::componentComplete() {
    PaintedPicture::componentComplete();
    makePlaceholder();
    load();
}

void CachedAsyncImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    PaintedPicture::geometryChange(newGeometry, oldGeometry);
    if (m_placeholderItem)
        m_placeholderItem->setSize(newGeometry.size());
}

void CachedAsyncImage::load() {
    const quint64 generation = ++m_generation;
    if (m_url.isEmpty()) {
        setLoading(false);
        setPicture({});
        return;
    }
    ImageCache& cache = ImageCache::shared();
    const QImage hit = cache.cachedImage(m_url);
    if (!hit.isNull()) {
        setLoading(false);
        setPicture(hit);
        return;
    }
    setLoading(true);
    QCoro::connect(cache.image(m_url), this, [this, generation](const QImage& result) {
        if (generation != m_generation)
            return;  // the address changed meanwhile
        setLoading(false);
        setPicture(result);
    });
}

void CachedAsyncImage::setLoading(bool loading) {
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void CachedAsyncImage::makePlaceholder() {
    if (!m_placeholder || m_placeholderItem)
        return;
    QQmlContext* context = m_placeholder->creationContext();
    if (!context)
        context = qmlContext(this);
    QObject* made = m_placeholder->beginCreate(context);
    auto* item = qobject_cast<QQuickItem*>(made);
    if (!item) {
        m_placeholder->completeCreate();
        delete made;
        return;
    }
    item->setParent(this);
    item->setParentItem(this);
    item->setSize(size());
    item->setZ(-1);
    m_placeholder->completeCreate();
    m_placeholderItem = item;
    updatePlaceholder();
}

void CachedAsyncImage::updatePlaceholder() {
    if (m_placeholderItem)
        m_placeholderItem->setVisible(!ready());
}
