#pragma once
#include <QString>

// The desktop's applications as a test decides them: only those registered
// here open files (the system's list of file types stays known). Call
// isolate() before anything asks the desktop to open a file; it uses the
// data and config folders the test environment has set.
namespace DesktopApps {
void isolate(const QString& folder);
// A stand-in application for `mimeType`, chosen as its default: it appends
// every path it is asked to open, one per line, to `markerFile`.
bool registerStandIn(const QString& mimeType, const QString& markerFile);
}  // namespace DesktopApps
