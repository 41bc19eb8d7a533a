/*
 * Sends photos, files and voice messages in two stages: the bytes are uploaded, then a message
 * with the resulting address goes to the outbox. The three send methods register a retry closure,
 * count themselves as running and build the media description, and then share uploadAndSend;
 * photos are first compressed on a pool thread. The client id ties together the closure, the
 * running count and the message in the store. After a wait, the code checks that the object still
 * exists and that the epoch is unchanged before it touches shared state. The closure has to be
 * registered before the upload, because uploadAndSend takes a missing outbox entry to mean that
 * the message was deleted.
 */
#include "chat_service/mediasends.h"

#include <QFuture>
#include <QJsonArray>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QCoroFuture>
#include <cmath>
#include <memory>

#include "chat_model/messagestore.h"
#include "chat_service/outbox.h"
#include "platform/imagecompressor.h"
#include "platform/log.h"
#include "session/uploadservice.h"

namespace {
const QString kPhotoType = QStringLiteral("image/jpeg");
const QString kVoiceType = QStringLiteral("audio/m4a");
const QString kVoiceName = QStringLiteral("voice.m4a");
// The operation names serve as log prefixes, and uploadAndSend also compares them to treat photos
// and voice messages differently.
const QString kPhotoOp = QStringLiteral("sendMediaMessage");
const QString kFileOp = QStringLiteral("sendFileMessage");
const QString kVoiceOp = QStringLiteral("sendVoiceMessage");

// Whole kilobytes, rounded down and meant for the log only: 1536 bytes give 1 and 1023 give 0.
qint64 kilobytes(qint64 bytes) { return bytes / 1024; }

// Compression runs on a pool thread; the send waits for it without blocking
// the main thread.
QCoro::Task<std::optional<ImageCompressor::Result>> compressInBackground(QByteArray data) {
    // A QPromise cannot be copied, so it is held by a shared pointer, which also keeps it alive
    // until the pool thread has finished with it.
    auto promise = std::make_shared<QPromise<std::optional<ImageCompressor::Result>>>();
    QFuture<std::optional<ImageCompressor::Result>> future = promise->future();
    promise->start();
    // The job owns its share of the bytes through the by-value capture and uses nothing of the
    // sends object, so it can finish even when that object is gone.
    QThreadPool::globalInstance()->start(
        [promise, data] {
            // The result has to be added before finish(), since a finished promise takes no more
            // results.
            promise->addResult(
                ImageCompressor::compress(data, MediaSends::kPhotoMaxDimension, MediaSends::kPhotoMaxBytes));
            promise->finish();
        },
        /*priority*/ 1);
    co_return co_await future;
}
}  // namespace

// Counts a send as running for its whole length, also when the coroutine
// ends early or the sends object goes away first.
class MediaSends::Running {
public:
    // A count, not a flag, so that two sends under the same id are both covered until the later
    // one ends.
    Running(MediaSends* owner, QString clientId) : m_owner(owner), m_clientId(std::move(clientId)) {
        ++m_owner->m_running[m_clientId];
    }
    ~Running() {
        // The weak pointer is empty once the sends object is gone, and its table went with it.
        if (!m_owner)
            return;
        const auto it = m_owner->m_running.find(m_clientId);
        // The entry is erased at zero, so the table holds only running sends; isRunning() reads a
        // missing entry as 0.
        if (it != m_owner->m_running.end() && --it.value() <= 0)
            m_owner->m_running.erase(it);
    }
    // A copy would lower the count a second time when destroyed.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    QPointer<MediaSends> m_owner;
    QString m_clientId;
};

MediaSends::MediaSends(Outbox& outbox, ChatLink& link, QObject* parent)
    : QObject(parent), m_outbox(outbox), m_link(link) {}

QCoro::Task<bool> MediaSends::sendPhoto(QString chatId, QByteArray imageData, std::optional<QString> caption,
                                        std::optional<QString> clientIdArg) {
    Log::api().error(QStringLiteral("sendMediaMessage: start, raw %1KB").arg(kilobytes(imageData.size())));
    const QString clientId = clientIdArg.value_or(Outbox::newClientId());
    QPointer<MediaSends> self(this);
    // Remembered before the first wait, so that a reset() during compression or upload shows up as
    // a difference.
    const quint64 epoch = m_epoch;
    // The closure keeps the original bytes and the same client id, so a repeat starts again from
    // compression but still stands for the same message. QByteArray shares its data, so holding it
    // here makes no deep copy.
    const Outbox::Closure retry = [self, chatId, imageData, caption, clientId] {
        if (self && !self->isRunning(clientId))
            self->sendPhoto(chatId, imageData, caption, clientId);
    };
    m_outbox.setRetry(clientId, retry);
    // Lives in the coroutine's frame, so the count drops at whichever co_return ends the send.
    const Running running(this, clientId);

    const std::optional<ImageCompressor::Result> compressed = co_await compressInBackground(imageData);
    if (!self || self->m_epoch != epoch)
        co_return false;
    if (!compressed) {
        Log::api().error(QStringLiteral("sendMediaMessage: invalid image data"));
        // Only the store's copy is marked; the retry closure registered above is not withdrawn
        // here.
        m_link.messageStore().markFailed(clientId, chatId);
        co_return false;
    }
    Log::api().error(QStringLiteral("sendMediaMessage: compressed %1KB").arg(kilobytes(compressed->data.size())));
    // The size described is that of the compressed picture, which is the one uploaded.
    const QJsonObject media{{QStringLiteral("type"), kPhotoType},
                            {QStringLiteral("width"), compressed->width},
                            {QStringLiteral("height"), compressed->height}};
    co_return co_await uploadAndSend(chatId, compressed->data, kPhotoType, media, caption, clientId, epoch, kPhotoOp);
}

QCoro::Task<bool> MediaSends::sendFile(QString chatId, QByteArray fileData, QString fileName, QString mimeType,
                                       std::optional<QString> caption, std::optional<QString> clientIdArg) {
    Log::api().error(QStringLiteral("sendFileMessage: %1 %2KB type=%3")
                         .arg(fileName)
                         .arg(kilobytes(fileData.size()))
                         .arg(mimeType));
    const QString clientId = clientIdArg.value_or(Outbox::newClientId());
    QPointer<MediaSends> self(this);
    const Outbox::Closure retry = [self, chatId, fileData, fileName, mimeType, caption, clientId] {
        if (self && !self->isRunning(clientId))
            self->sendFile(chatId, fileData, fileName, mimeType, caption, clientId);
    };
    m_outbox.setRetry(clientId, retry);
    const Running running(this, clientId);
    const QJsonObject media{{QStringLiteral("type"), mimeType},
                            {QStringLiteral("name"), fileName},
                            {QStringLiteral("size"), qint64(fileData.size())}};
    // Nothing has been awaited yet, so m_epoch still has the value from the start of the send.
    co_return co_await uploadAndSend(chatId, fileData, mimeType, media, caption, clientId, m_epoch, kFileOp);
}

QCoro::Task<bool> MediaSends::sendVoice(QString chatId, QByteArray audioData, double duration,
                                        std::optional<QString> clientIdArg) {
    // Converting an infinite or NaN duration to an integer is undefined, so the log shows 0 for
    // it; 12.9 is logged as 12.
    Log::api().error(QStringLiteral("sendVoiceMessage: %1KB dur=%2s")
                         .arg(kilobytes(audioData.size()))
                         .arg(std::isfinite(duration) ? qint64(duration) : qint64(0)));
    const QString clientId = clientIdArg.value_or(Outbox::newClientId());
    QPointer<MediaSends> self(this);
    const Outbox::Closure retry = [self, chatId, audioData, duration, clientId] {
        if (self && !self->isRunning(clientId))
            self->sendVoice(chatId, audioData, duration, clientId);
    };
    m_outbox.setRetry(clientId, retry);
    const Running running(this, clientId);
    const QJsonObject media{{QStringLiteral("type"), kVoiceType},
                            {QStringLiteral("name"), kVoiceName},
                            {QStringLiteral("size"), qint64(audioData.size())},
                            {QStringLiteral("duration"), duration}};
    co_return co_await uploadAndSend(chatId, audioData, kVoiceType, media, std::nullopt, clientId, m_epoch,
                                     kVoiceOp);
}

QCoro::Task<bool> MediaSends::uploadAndSend(QString chatId, QByteArray bytes, QString mimeType, QJsonObject media,
                                            std::optional<QString> caption, QString clientId, quint64 epoch,
                                            QString operation) {
    QPointer<MediaSends> self(this);
    const Outcome<std::optional<UploadService::Result>> upload = co_await UploadService::uploadFile(bytes, mimeType);
    // Another account meanwhile, or the service is gone: nothing more to do
    // for this one (its cache is not the current one).
    if (!self || self->m_epoch != epoch)
        co_return false;
    if (!upload) {
        Log::api().error(QStringLiteral("%1: error %2").arg(operation, upload.error().description()));
        m_link.messageStore().markFailed(clientId, chatId);
        co_return false;
    }
    // The upload can also end without an error and without a result; the message is then marked
    // failed just the same, but nothing is logged.
    if (!upload.value()) {
        m_link.messageStore().markFailed(clientId, chatId);
        co_return false;
    }
    // The user deleted the unsent message while it was uploading.
    if (!m_outbox.hasPending(clientId))
        co_return false;
    const UploadService::Result& result = *upload.value();
    if (operation == kPhotoOp)
        Log::api().error(QStringLiteral("sendMediaMessage: uploaded -> %1").arg(result.fileUrl));
    media.insert(QStringLiteral("url"), result.fileUrl);
    // A voice message never carries a thumbnail address, even if the upload returned one.
    if (result.thumbUrl && operation != kVoiceOp)
        media.insert(QStringLiteral("thumb_url"), *result.thumbUrl);
    m_outbox.sendMessage(chatId, caption, QJsonArray{media}, std::nullopt, false, std::nullopt, std::nullopt,
                         clientId);
    // Means handed to the outbox, not yet acknowledged by the service.
    co_return true;
}

// A picture of 4000x3000 with a limit of 1600 has the scale 0.4 and becomes 1600x1200. Null
// pictures and limits of zero or less return the input unchanged.
QImage resized(const QImage& image, double maxDimension) {
    const int longer = std::max(image.width(), image.height());
    if (image.isNull() || longer <= 0 || maxDimension <= 0)
        return image;
    const double scale = maxDimension / longer;
    if (scale >= 1.0)
        return image;
    // Rounding could bring the short side of a very narrow picture to 0: 10000x2 at 1600 gives
    // 0.32 for the height, which is raised to 1.
    const QSize size(std::max(1, int(std::lround(image.width() * scale))),
                     std::max(1, int(std::lround(image.height() * scale))));
    // The proportions are already worked into the size, so Qt must not adjust it again.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
