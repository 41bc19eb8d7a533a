#pragma once
#include <QString>
#include <QUrl>
#include <optional>

// Where media files of this client live, and which addresses it may fetch.
namespace MediaPaths {
// "<cache>/tmp": private (0700) scratch folder of recordings; emptied the
// first time it is asked for in a process, so nothing of a crashed run stays.
QString tempDir();
// "<cache>/brelo-files": private (0700) folder of downloaded message files.
QString filesDir();
// Whether a local path lies inside the application's own data or cache folders.
bool isInsideAppFolders(const QString& path);
// The address to fetch for a media address as a message carries it: the
// media-host rewrite applied, then only one of the service's own media files
// (MediaURL::isServiceMedia), or a file inside the application's own
// folders. Anything else gives nothing: it shows as unavailable.
std::optional<QUrl> fetchable(const QString& urlString);
// Creates a folder (and its parents) readable by the user only.
bool makePrivateDir(const QString& path);
}  // namespace MediaPaths

// Which audio elements the engine uses: settings, so that tests can play and
// record through real pipelines without a sound card.
namespace MediaSettings {
QString audioSink();    // default "autoaudiosink"
QString audioSource();  // default "autoaudiosrc"
void setAudioSink(const QString& description);
void setAudioSource(const QString& description);
}  // namespace MediaSettings
