// GIO first: its headers use a word that Qt makes a keyword.
#include <gio/gio.h>

#include "media/desktopopener.h"

namespace DesktopOpener {
bool open(const QUrl& url, QString* error) {
    const QByteArray uri = url.toEncoded();
    GError* err = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.constData(), nullptr, &err);
    if (!ok && error)
        *error = err ? QString::fromUtf8(err->message) : QStringLiteral("no application for this file");
    if (err)
        g_error_free(err);
    return ok;
}
}  // namespace DesktopOpener
