#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "chat_model/messagerecords.h"

class ChatService;

// How the conversation screen sends: a text goes to the chat service first
// and its optimistic copy is inserted into the cache right after, so that a
// send made while offline finds the copy when it marks it failed in the next
// turn. Photos, files and voice notes insert their copy (with an attachment
// whose address is "uploading") first and then await the upload and send.
namespace SendContract {

// A random id -(1 + r), 0 <= r < 2^62 - 1: never a service id.
qint64 newOptimisticId();
// The MIME type of a file name's extension, else "application/octet-stream".
QString mimeTypeForFileName(const QString& fileName);

// The optimistic copy of a send.
Message optimisticMessage(const QString& chatId, const std::optional<QString>& senderId,
                          const std::optional<QString>& text, const QList<MediaItem>& media,
                          std::optional<qint64> replyToMessageId, const std::optional<ReplyTo>& replyTo,
                          const QString& clientId);

// Trims the text and sends it; none when nothing is left to send. A reply
// target below 1 is not sent, while the optimistic copy keeps its quote.
// Returns the client id.
std::optional<QString> sendText(ChatService& service, const QString& chatId, const QString& text,
                                std::optional<qint64> replyToMessageId = std::nullopt,
                                const std::optional<ReplyTo>& replyTo = std::nullopt, bool silent = false);

// The photo's bytes stay in the service's local image data until the send
// succeeds. An empty caption is none. `clientIdOut` receives the client id.
QCoro::Task<bool> sendPhoto(ChatService* service, QString chatId, QByteArray imageData, QString caption,
                            QString* clientIdOut = nullptr);
QCoro::Task<bool> sendFile(ChatService* service, QString chatId, QByteArray fileData, QString fileName,
                           QString caption, QString* clientIdOut = nullptr);
QCoro::Task<bool> sendVoice(ChatService* service, QString chatId, QByteArray audioData, double duration,
                            QString* clientIdOut = nullptr);

}  // namespace SendContract
