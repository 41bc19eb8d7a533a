#pragma once
// Counts the decoders of pictures, video and synthesised music that the
// media process makes (tests/media/decoderspyplugin.cpp, a plugin it loads
// from the folder the build puts it in): while it counts 0, none was ever
// made there. install() takes effect in the media processes started after it.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include "media/mediaprocess.h"

namespace DecoderSpy {
inline QString countFile() {
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("decoders-made"));
}

inline void install() {
    const QByteArray path = qgetenv("GST_PLUGIN_PATH");
    qputenv("GST_PLUGIN_PATH", QByteArray(BRELO_DECODER_SPY_DIR) + (path.isEmpty() ? QByteArray() : ":" + path));
    qputenv("BRELO_DECODER_SPY_FILE", countFile().toUtf8());
    MediaProcess::shared().endAll();
}

inline void reset() { QFile::remove(countFile()); }

inline int made() {
    QFile file(countFile());
    return file.exists() ? int(file.size()) : 0;
}
}  // namespace DecoderSpy
