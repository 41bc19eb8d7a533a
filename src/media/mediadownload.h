#pragma once
#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

// Whole-body fetches of media files through the media network managers
// (Network::mediaManager: connections apart from the service's requests,
// stalled or crawling bodies ended, redirects only within the service's
// media). Fetches
// of one address in flight are merged: every caller gets the same result
// (under the limit of the fetch that started it). Only 2xx bodies count;
// anything else is an error text.
struct MediaFetchResult {
    QByteArray bytes;
    QString error;  // empty on success
    bool ok() const { return error.isEmpty(); }
};

namespace MediaDownload {
// `url` must already be fetchable (MediaPaths::fetchable). Bodies are held in
// memory whole; one over `maxBytes` (the kind's limit in MediaLimits) is
// abandoned as an error. The limit also names the connections: songs
// (MediaLimits::kMusicBytes) have theirs, voice notes theirs. The future is
// fulfilled on the main thread.
QFuture<MediaFetchResult> fetch(const QUrl& url, qint64 maxBytes);
// Whether a fetch of this address is in flight.
bool isFetching(const QUrl& url);
}  // namespace MediaDownload
