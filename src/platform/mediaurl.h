#pragma once
#include <QUrl>

// Files published on the media storage host are fetched from the service
// host under "/media/" plus the same path.
namespace MediaURL {
// Rewrites an address on the media storage host; any other address, and one
// that cannot be rewritten, is returned unchanged.
QUrl resolved(const QUrl& url);
// Whether an address is on the media storage host.
bool isMediaHost(const QUrl& url);
}  // namespace MediaURL
