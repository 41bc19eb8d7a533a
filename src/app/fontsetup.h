#pragma once
#include <QString>
#include <QStringList>

// The application's fonts come from Debian packages: Inter (Latin and
// Cyrillic), JetBrains Mono (monospaced), Noto Sans CJK (Chinese, Japanese,
// Korean), Noto Color Emoji, and DejaVu for the symbols the others lack.
// configure() gives fontconfig a private configuration that knows only these
// files, so the application looks the same on every machine whatever else is
// installed. The configuration lives in this process only: the environment is
// left as it was, and programs the application starts see the system's fonts.
// It must run before the QGuiApplication is created.
namespace FontSetup {
QString uiFamily();    // "Inter"
QString monoFamily();  // "JetBrains Mono"

// The font files that configure() needs, from the system's font folders.
QStringList requiredFiles();
// The files of requiredFiles() that are not installed.
QStringList missingFiles();

// The private fontconfig configuration for an interface language (the CJK
// face that matches the language comes first among the CJK fallbacks).
QString configText(const QString& filesDir, const QString& cacheDir, const QString& language);

// Links the font files into `dir` (fontconfig keeps its cache of them there
// too) and makes the configuration fontconfig's current one. Without every
// file installed it leaves the system's configuration in place (logged) and
// returns false.
bool configure(const QString& dir, const QString& language);
}  // namespace FontSetup
