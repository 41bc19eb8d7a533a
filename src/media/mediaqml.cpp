/*
 * Registers the media layer's C++ types with the QML engine under one URI, version 1.0, so that a
 * QML import can find them by name. Shared services go in as existing instances, view models and
 * items as types QML may create, and objects that other C++ code makes as uncreatable types with
 * the message shown when QML tries. CropGeometry alone is built on demand by a factory. The call
 * has to come before QML that uses these names is loaded.
 */
#include "media/mediaqml.h"

#include <QtQml/qqml.h>

#include "media/artworkimage.h"
#include "media/audiobarmodel.h"
#include "media/cachedasyncimage.h"
#include "media/cropgeometry.h"
#include "media/drawingcanvas.h"
#include "media/filemessageviewmodel.h"
#include "media/filetransfer.h"
#include "media/imageviewercontroller.h"
#include "media/mediapresenter.h"
#include "media/musicmessageviewmodel.h"
#include "media/photoeditormodel.h"
#include "media/pictureitem.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"

namespace {
constexpr const char* kUri = "Brelo.Core";
}  // namespace

namespace MediaQml {
void registerTypes() {
    // Static because the registration keeps only this object's address, which has to stay valid
    // after the function has returned.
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
    // An uncreatable type can still be named in QML, so properties and enums of an object handed
    // over from C++ resolve.
    qmlRegisterUncreatableType<AudioBubbleModel>(kUri, 1, 0, "AudioBubbleModel",
                                                 QStringLiteral("The bubbles make their own"));
    qmlRegisterUncreatableType<PlaybackQueueModel>(kUri, 1, 0, "PlaybackQueueModel",
                                                   QStringLiteral("The now-playing model owns the queue"));
    // Images.
    qmlRegisterUncreatableType<PaintedPicture>(kUri, 1, 0, "PaintedPicture",
                                               QStringLiteral("Use PictureItem or CachedAsyncImage"));
    qmlRegisterType<PictureItem>(kUri, 1, 0, "PictureItem");
    qmlRegisterType<CachedAsyncImage>(kUri, 1, 0, "CachedAsyncImage");
    qmlRegisterType<ImageViewerController>(kUri, 1, 0, "ImageViewerController");
    qmlRegisterType<DrawingCanvas>(kUri, 1, 0, "DrawingCanvas");
    qmlRegisterUncreatableType<DrawingStrokes>(kUri, 1, 0, "DrawingStrokes",
                                               QStringLiteral("Strokes belong to a photo editor"));
    qmlRegisterUncreatableType<PhotoEditorModel>(kUri, 1, 0, "PhotoEditorModel",
                                                 QStringLiteral("Editors are opened through MediaPresenter"));
    // The engine calls the factory when CropGeometry is first used and owns what it returns,
    // unlike the shared() instances.
    qmlRegisterSingletonType<CropGeometry>(kUri, 1, 0, "CropGeometry",
                                           [](QQmlEngine*, QJSEngine*) -> QObject* { return new CropGeometry; });
    qmlRegisterSingletonInstance(kUri, 1, 0, "MediaPresenter", &MediaPresenter::shared());
}
}  // namespace MediaQml
