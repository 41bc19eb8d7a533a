#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

class ChatLink;
class Outbox;

// Photo, file and voice messages: the bytes are uploaded to the service's
// content-addressed storage, then one "send_message" frame carries the
// stored file's address. Until the upload has succeeded the outbox holds a
// closure that repeats the whole send under the same client id; after it,
// the plain frame closure. A send whose upload is still running is not
// started a second time by a retry or by the resend on socket start.
class MediaSends : public QObject {
    Q_OBJECT
public:
    static constexpr double kPhotoMaxDimension = 1600;
    static constexpr qint64 kPhotoMaxBytes = 3500000;

    MediaSends(Outbox& outbox, ChatLink& link, QObject* parent = nullptr);

    // True when the upload succeeded and the frame was handed to the outbox;
    // false when the message was marked failed (or given up).
    QCoro::Task<bool> sendPhoto(QString chatId, QByteArray imageData, std::optional<QString> caption,
                                std::optional<QString> clientId);
    QCoro::Task<bool> sendFile(QString chatId, QByteArray fileData, QString fileName, QString mimeType,
                               std::optional<QString> caption, std::optional<QString> clientId);
    QCoro::Task<bool> sendVoice(QString chatId, QByteArray audioData, double duration,
                                std::optional<QString> clientId);

    // Bytes of photos whose send is in flight, by client id, for drawing.
    QHash<QString, QByteArray>& localImageData() { return m_localImageData; }

    bool isRunning(const QString& clientId) const { return m_running.value(clientId) > 0; }
    // Another account connected: sends under way must not send for it.
    void reset() { ++m_epoch; }

private:
    class Running;
    // What the three sends share once the bytes are ready for upload.
    QCoro::Task<bool> uploadAndSend(QString chatId, QByteArray bytes, QString mimeType, QJsonObject media,
                                    std::optional<QString> caption, QString clientId, quint64 epoch,
                                    QString operation);

    Outbox& m_outbox;
    ChatLink& m_link;
    QHash<QString, QByteArray> m_localImageData;
    QHash<QString, int> m_running;
    quint64 m_epoch = 0;
};

// Down-scales a picture so that its longer side is at most maxDimension;
// a picture already within it is returned as it is.
QImage resized(const QImage& image, double maxDimension);
