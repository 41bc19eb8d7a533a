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
// A picture address named by the service, as it may be loaded: only one that
// is https once rewritten (so never "file:", "qrc:" or plain http), with a
// host; anything else gives an empty address.
QUrl picture(const QString& address);
}  // namespace MediaURL
