#pragma once
// Counts the decoders of pictures, video and synthesised music that the
// media process makes (tests/media/decoderspyplugin.cpp, a plugin it loads
// from the folder the build puts it in): while it counts 0, none was ever
// made there. The media process can write no file: the plugin says each
// one made on its standard error, which reaches this process's log.
// install() takes effect in the media processes started after it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "media/medialaunch.h"
#include "media/mediaprocess.h"

namespace DecoderSpy {
inline int& count() {
    static int made = 0;
    return made;
}

inline void install() {
    const QByteArray path = qgetenv("GST_PLUGIN_PATH");
    qputenv("GST_PLUGIN_PATH", QByteArray(BRELO_DECODER_SPY_DIR) + (path.isEmpty() ? QByteArray() : ":" + path));
    MediaLaunch::setOutputListenerForTests([](const QString& line) {
        if (line.contains(QLatin1String("brelo decoder spy: made")))
            ++count();
    });
    MediaProcess::shared().endAll();
}

inline void reset() { count() = 0; }

inline int made() { return count(); }
}  // namespace DecoderSpy
