#pragma once
#include <QIcon>
#include <QString>

// The application's icon: a speech bubble on the accent colour. The same
// drawing is installed for the desktop under the application's id.
namespace AppIcon {
QString resourcePath();  // the drawing, in the application's resources
QIcon icon();
// Makes it the icon of every window that has none of its own. Needs the
// QGuiApplication.
void applyToWindows();
}  // namespace AppIcon
