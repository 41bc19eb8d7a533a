#pragma once
#include <QtQml/qqmlregistration.h>

#include "media/audiobarmodel.h"
#include "media/filetransfer.h"
#include "media/mediapresenter.h"
#include "media/voiceplayer.h"
#include "platform/platformqml.h"

// The media layer's shared services as singletons of the QML module
// "Brelo.Media": the player, the now-playing model, the downloader and the
// root scene's media presenter. The module's other types carry their QML
// declarations in their own headers.

struct VoicePlayerForeign {
    Q_GADGET
    QML_FOREIGN(VoicePlayer)
    QML_NAMED_ELEMENT(VoicePlayer)
    QML_SINGLETON
public:
    static VoicePlayer* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&VoicePlayer::shared()); }
};

struct AudioBarModelForeign {
    Q_GADGET
    QML_FOREIGN(AudioBarModel)
    QML_NAMED_ELEMENT(AudioBarModel)
    QML_SINGLETON
public:
    static AudioBarModel* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&AudioBarModel::shared()); }
};

struct FileTransferForeign {
    Q_GADGET
    QML_FOREIGN(FileTransfer)
    QML_NAMED_ELEMENT(FileTransfer)
    QML_SINGLETON
public:
    static FileTransfer* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&FileTransfer::shared()); }
};

struct MediaPresenterForeign {
    Q_GADGET
    QML_FOREIGN(MediaPresenter)
    QML_NAMED_ELEMENT(MediaPresenter)
    QML_SINGLETON
public:
    static MediaPresenter* create(QQmlEngine*, QJSEngine*) {
        return PlatformQml::keepOwned(&MediaPresenter::shared());
    }
};
