#pragma once
#include <QString>

// The app's folders and files hold the message cache, every saved account's
// e-mail and, without a Secret Service, the session tokens: only their owner
// may read them. Folders are 0700, files 0600.
namespace PrivateFiles {
// Creates the folder when missing (with its parents) and makes it 0700; the
// parents keep their modes.
void ensureFolder(const QString& dir);
// Makes the file 0600. With `create`, a missing file is created empty first,
// so that whatever writes it later (SQLite with its WAL and SHM files, a
// QSaveFile) keeps that mode.
void ensureFile(const QString& path, bool create = false);
// At start: the app's data and config folders become 0700 and every file
// directly in them 0600, tightening modes left loose by earlier versions.
void tightenAppFolders();
}  // namespace PrivateFiles
