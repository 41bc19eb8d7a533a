/*
 * Shows the picture at an address, taken at once from the shared image cache when it is there and
 * loaded asynchronously otherwise. load() starts afresh for an address, while geometryChange()
 * asks for a larger copy of what is already shown; both end in request() when the cache has no
 * hit. Each start raises m_generation, and deferred work carries the number it began with, so an
 * overtaken result changes nothing. The placeholder is a child item whose visibility follows
 * ready().
 */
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

// Until this runs, setUrl() and setPlaceholder() only store their values, so the first load sees
// the address and size that the QML bindings gave.
void CachedAsyncImage::componentComplete() {
    PaintedPicture::componentComplete();
    makePlaceholder();
    load();
}

void CachedAsyncImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    PaintedPicture::geometryChange(newGeometry, oldGeometry);
    if (m_placeholderItem)
        m_placeholderItem->setSize(newGeometry.size());
    // Grown well past what the shown picture was asked for: ask for the
    // larger size, keeping this one meanwhile (and if that fails). Small
    // changes keep the picture, which is drawn scaled anyway. A placeholder
    // stays: nothing is retried here.
    if (!isComponentComplete() || m_url.isEmpty() || !ready() || m_loading)
        return;
    // Growth must pass a quarter in width or height, reckoned in whole numbers. After asking for
    // 200 pixels, 250 gives 1000 > 1000 and keeps the picture, while 251 gives 1004 and asks
    // again.
    const QSize box = pixelBox();
    if (!box.isEmpty()
        && (box.width() * 4 > m_requestedBox.width() * 5 || box.height() * 4 > m_requestedBox.height() * 5)) {
        const quint64 generation = ++m_generation;
        const QImage hit = ImageCache::shared().cachedImage(m_url, box);
        if (!hit.isNull()) {
            // Recorded on a hit too, since the next growth is measured against this box.
            m_requestedBox = box;
            setPicture(hit);
            return;
        }
        request(generation, true);
    }
}

void CachedAsyncImage::retry() {
    if (retryable())
        load();
}

void CachedAsyncImage::load() {
    // Raised before anything else, even for an empty address, so that a load still in flight
    // cannot bring its picture back later.
    const quint64 generation = ++m_generation;
    setFailure(Failure::None);
    if (m_url.isEmpty()) {
        m_requestedBox = {};
        setLoading(false);
        setPicture({});
        return;
    }
    const QSize box = pixelBox();
    const QImage hit = ImageCache::shared().cachedImage(m_url, box);
    if (!hit.isNull()) {
        m_requestedBox = box;
        setLoading(false);
        setPicture(hit);
        return;
    }
    setLoading(true);
    if (box.isEmpty()) {
        // Not laid out yet: by the next turn of the event loop it has its size.
        m_requestedBox = {};
        // The call is bound to this item and dropped if the item is destroyed first. If load()
        // runs again before that turn, the captured number no longer matches and only the newer
        // call goes on.
        QMetaObject::invokeMethod(
            this, [this, generation] { if (generation == m_generation) request(generation, false); },
            Qt::QueuedConnection);
        return;
    }
    request(generation, false);
}

// Reads the box itself instead of taking it from the caller, because the queued call from load()
// runs after layout. With `keepOnFailure`, used for enlargements, a failed load leaves both the
// picture and m_failure as they were. The larger box stays recorded even then, so the next attempt
// waits for further growth.
void CachedAsyncImage::request(quint64 generation, bool keepOnFailure) {
    m_requestedBox = pixelBox();
    setLoading(true);
    // Passing `this` as the context keeps the callback from running on an item that is already
    // destroyed.
    QCoro::connect(ImageCache::shared().load(m_url, m_requestedBox), this,
                   [this, generation, keepOnFailure](const ImageCache::Loaded& result) {
                       if (generation != m_generation)
                           return;  // the address changed meanwhile
                       setLoading(false);
                       if (!result.image.isNull() || !keepOnFailure)
                           setPicture(result.image);
                       // A larger size that failed keeps the picture shown.
                       if (result.image.isNull() && !keepOnFailure)
                           setFailure(result.failure);
                   });
}

void CachedAsyncImage::setFailure(Failure failure) {
    if (failure == m_failure)
        return;
    m_failure = failure;
    emit failureChanged();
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
    // The component's own context lets the placeholder use the ids visible where it was declared;
    // this item's context serves components that have none.
    QQmlContext* context = m_placeholder->creationContext();
    if (!context)
        context = qmlContext(this);
    // Creation is split in two so that parent, size and stacking are set before the placeholder's
    // completion handlers run.
    QObject* made = m_placeholder->beginCreate(context);
    auto* item = qobject_cast<QQuickItem*>(made);
    if (!item) {
        // A creation that was begun must be completed, even when the object is no visual item and
        // is deleted right after.
        m_placeholder->completeCreate();
        delete made;
        return;
    }
    // The first parent owns the item's memory, the second places it in the scene.
    item->setParent(this);
    item->setParentItem(this);
    item->setSize(size());
    // A child with negative z is drawn beneath its parent's own content, so the placeholder lies
    // under the picture.
    item->setZ(-1);
    m_placeholder->completeCreate();
    m_placeholderItem = item;
    updatePlaceholder();
}

void CachedAsyncImage::updatePlaceholder() {
    if (m_placeholderItem)
        m_placeholderItem->setVisible(!ready());
}
