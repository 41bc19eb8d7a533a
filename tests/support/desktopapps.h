#pragma once
#include <QString>

// The desktop's applications as a test decides them: only those registered
// here open files (the system's list of file types stays known). Call
// isolate() before anything asks the desktop to open a file; it uses the
// data and config folders the test environment has set.
namespace DesktopApps {
void isolate(const QString& folder);
// A stand-in application for `mimeType`, chosen as its default: it appends
// every path it is asked to open, one per line, to `markerFile`. With an
// `environmentFile`, it first writes the environment it was started with
// there (`env` output), so the marker line means that file is complete.
bool registerStandIn(const QString& mimeType, const QString& markerFile, const QString& environmentFile = {});
// The stand-in's program for `mimeType` (after registerStandIn): to be named
// where a program is wanted by path rather than by file type.
QString standInProgram(const QString& mimeType);
}  // namespace DesktopApps
