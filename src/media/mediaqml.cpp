#include "media/mediaqml.h"

#include <QtQml/qqml.h>

#include "media/artworkimage.h"
#include "media/audiobarmodel.h"
#include "media/filemessageviewmodel.h"
#include "media/filetransfer.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"

namespace {
constexpr const char* kUri = "Brelo.Core";
}  // namespace

namespace MediaQml {
void registerTypes() {
    static WaveformGeometryQml geometry;
    // Voice, audio and files.
    qmlRegisterSingletonInstance(kUri, 1, 0, "VoicePlayer", &VoicePlayer::shared());
    qmlRegisterSingletonInstance(kUri, 1, 0, "AudioBarModel", &AudioBarModel::shared());
    qmlRegisterSingletonInstance(kUri, 1, 0, "FileTransfer", &FileTransfer::shared());
    qmlRegisterSingletonInstance(kUri, 1, 0, "WaveformGeometry", &geometry);
    qmlRegisterType<VoiceMessageViewModel>(kUri, 1, 0, "VoiceMessageViewModel");
    qmlRegisterType<MusicMessageViewModel>(kUri, 1, 0, "MusicMessageViewModel");
    qmlRegisterType<ArtworkImage>(kUri, 1, 0, "ArtworkImage");
    qmlRegisterType<FileMessageViewModel>(kUri, 1, 0, "FileMessageViewModel");
    qmlRegisterUncreatableType<AudioBubbleModel>(kUri, 1, 0, "AudioBubbleModel",
                                                 QStringLiteral("The bubbles make their own"));
    qmlRegisterUncreatableType<PlaybackQueueModel>(kUri, 1, 0, "PlaybackQueueModel",
                                                   QStringLiteral("The now-playing model owns the queue"));
}
}  // namespace MediaQml
