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
// Whether an address is one of the service's own media files: on the media
// storage host, or https under "/media/" on the service host (its host and
// port). Media and pictures are fetched from nowhere else: an address a
// message names on any other host shows as unavailable.
bool isServiceMedia(const QUrl& url);
// A picture address named by the service, as it may be loaded: only one of
// the service's own media files (so never "file:", "qrc:", plain http or
// another host); anything else gives an empty address.
QUrl picture(const QString& address);
}  // namespace MediaURL
