#pragma once
#include <QPointer>
#include <QQmlComponent>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "media/imagecache.h"
#include "media/pictureitem.h"

// The view of every remote picture: shows what the image cache's memory
// holds for its address at once, otherwise loads it through the cache,
// showing the placeholder meanwhile and whenever no picture can be had.
// A new address keeps the old picture until its own result arrives; an
// absent address clears it at once; a late result of an earlier address is
// dropped. `loading` holds only while a load is in flight; a load that gave
// no picture leaves it `unavailable`, and `retryable` when the network failed.
// Nothing is retried by itself: `retry()` (a user's tap) loads it again.
// Pictures are asked for at the item's size in device pixels; an item that
// has no size yet asks one turn of the event loop later, and an item that
// grows well past the size it asked for asks again (keeping what it shows).
class CachedAsyncImage : public PaintedPicture {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QQmlComponent* placeholder READ placeholder WRITE setPlaceholder NOTIFY placeholderChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY failureChanged)
    Q_PROPERTY(bool retryable READ retryable NOTIFY failureChanged)
public:
    explicit CachedAsyncImage(QQuickItem* parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url);
    QQmlComponent* placeholder() const { return m_placeholder; }
    void setPlaceholder(QQmlComponent* component);
    bool loading() const { return m_loading; }
    bool unavailable() const { return m_failure != Failure::None; }
    bool retryable() const { return m_failure == Failure::Network; }
    // Loads a picture whose load failed on the network again; nothing otherwise.
    Q_INVOKABLE void retry();

signals:
    void urlChanged();
    void placeholderChanged();
    void loadingChanged();
    void failureChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void load();
    void request(quint64 generation, bool keepOnFailure);
    using Failure = ImageCache::Failure;
    void setLoading(bool loading);
    void setFailure(Failure failure);
    void makePlaceholder();
    void updatePlaceholder();

    QUrl m_url;
    quint64 m_generation = 0;
    QSize m_requestedBox;  // the box the shown or awaited picture was asked for
    bool m_loading = false;
    Failure m_failure = Failure::None;
    QPointer<QQmlComponent> m_placeholder;
    QPointer<QQuickItem> m_placeholderItem;
};
