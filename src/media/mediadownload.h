#pragma once
#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

// Whole-body fetches of media files through the application's network
// manager. Fetches of one address in flight are merged: every caller gets the
// same result. Only 2xx bodies count; anything else is an error text.
struct MediaFetchResult {
    QByteArray bytes;
    QString error;  // empty on success
    bool ok() const { return error.isEmpty(); }
};

namespace MediaDownload {
// Bodies are held in memory whole; larger ones are abandoned as an error.
inline constexpr qint64 kMaxBytes = 100LL * 1024 * 1024;

// `url` must already be fetchable (MediaPaths::fetchable). The future is
// fulfilled on the main thread.
QFuture<MediaFetchResult> fetch(const QUrl& url);
// Whether a fetch of this address is in flight.
bool isFetching(const QUrl& url);
}  // namespace MediaDownload
