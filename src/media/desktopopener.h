#pragma once
#include <QString>
#include <QUrl>

// Hands a downloaded file to the desktop: the application the desktop has
// chosen for its type opens it (the desktop's MIME associations, as file
// managers use them).
namespace DesktopOpener {
// False, with the reason in `error`, when nothing opened it: no application
// is registered for the file's type, or the one registered could not start.
bool open(const QUrl& url, QString* error);
}  // namespace DesktopOpener
