#pragma once
#include <QAbstractListModel>
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_model/messagerecords.h"
#include "media/medialimits.h"
#include "media/photoeditormodel.h"
#include "media/voicerecorder.h"
#include "platform/filedialogs.h"

class AuthService;
class ChatService;
class LiveChatViewModel;
class QMediaDevices;

// The chats a message can be forwarded to: every chat that is not archived,
// this one included, in the service's order. Filled when the sheet opens.
class ForwardTargetsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to its screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { ChatIdRole = Qt::UserRole + 1, TitleRole, InitialRole };
    struct Target {
        QString chatId;
        QString title;
        QString initial;
    };
    using QAbstractListModel::QAbstractListModel;

    // The row title: saved messages, the chat's title, the peer's name, or "chat".
    static QString title(const ChatListItem& chat);
    void load(const QList<ChatListItem>& chats);
    const QList<Target>& targets() const { return m_targets; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Target> m_targets;
};

// The attachments of one conversation screen: the voice-note recorder and its
// bar, the scheduled send, forwarding, the photo path (file dialog or camera,
// then the editor photo by photo) and picked files. Works on its screen's view
// model for the composer and the screen's alert.
class ConversationAttachments : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to its screen")
    Q_PROPERTY(VoiceRecorder* recorder READ recorder CONSTANT)
    Q_PROPERTY(QString recordingTime READ recordingTime NOTIFY recordingTimeChanged)
    Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY cameraAvailableChanged)
    Q_PROPERTY(bool editing READ isEditing NOTIFY editingPhotoChanged)
    Q_PROPERTY(ForwardTargetsModel* forwardTargets READ forwardTargets CONSTANT)

public:
    static const QString photoAccessText;
    static constexpr int kPhotoLimit = 10;
    static constexpr qint64 kMaxFileSize = MediaLimits::kFileBytes;
    static constexpr double kEditorDelay = 0.45;
    static constexpr int kCameraJpegQuality = 90;

    ConversationAttachments(ChatService* service, LiveChatViewModel* screen);
    ~ConversationAttachments() override;

    // The signed-in user's record, for the own name of a forward (set by the shell).
    static void setAuthService(AuthService* auth);

    VoiceRecorder* recorder() const { return m_recorder; }
    QString recordingTime() const;
    bool cameraAvailable() const { return m_cameraAvailable; }
    ForwardTargetsModel* forwardTargets() const { return m_forwardTargets; }

    // ---- voice notes
    // Whether the microphone may be used (tests replace it).
    std::function<QCoro::Task<bool>()> permission;
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void sendRecording();
    Q_INVOKABLE void discardRecording();
    QCoro::Task<bool> sendVoice(QByteArray data, double duration);

    // ---- scheduled send
    // The earliest moment the picker offers: one minute from now.
    Q_INVOKABLE QDateTime scheduleMinimum() const;
    Q_INVOKABLE void scheduleCurrentMessage();

    // ---- forwarding
    Q_INVOKABLE void loadForwardTargets();
    // The message held by the screen's forward sheet, to the chat picked.
    Q_INVOKABLE void forwardTo(const QString& chatId);
    void forwardMessage(const Message& message, const QString& targetChatId);
    // Who a forward names as the author: (name, id).
    std::pair<std::optional<QString>, std::optional<QString>> forwardOrigin(const Message& message) const;
    static QJsonArray forwardMedia(const QList<MediaItem>& media);

    // ---- photos and files
    // The file dialog's result: the first ten pictures, read one after another.
    Q_INVOKABLE void photosPicked(const QList<QUrl>& urls);
    void presentPhotoEditor(const QList<QByteArray>& datas, int selectedCount);
    Q_INVOKABLE void cameraCaptured(const QImage& image);
    void advancePhotoEditor();
    QCoro::Task<bool> sendMediaMessage(QByteArray imageData, std::optional<QString> captionOverride);
    const std::optional<EditingPhoto>& editingPhoto() const { return m_editingPhoto; }
    bool isEditing() const { return m_editingPhoto.has_value(); }
    const QList<QByteArray>& photoQueue() const { return m_photoQueue; }
    Q_INVOKABLE void fileImported(const QUrl& url);
    Q_INVOKABLE void fileImportFailed(const QString& error);
    // Takes the file dialog's pick, reads the file and sends it.
    QCoro::Task<bool> sendPickedFile(QUrl url);

signals:
    void recordingTimeChanged();
    void cameraAvailableChanged();
    void editingPhotoChanged();
    // The composer's field is to lose its focus (a recording starts).
    void unfocusRequested();
    // The picked photos have been read (tests wait for it).
    void photosLoaded();

private:
    QCoro::Task<> startRecordingTask();
    QCoro::Task<> sendRecordingTask();
    QCoro::Task<> scheduleTask(QString text, std::optional<Message> reply, std::optional<qint64> replyId,
                               QDateTime sendAt);
    QCoro::Task<> loadPhotosTask(FilePick pick);
    QCoro::Task<> openEditorLater(QByteArray data);
    void setEditingPhoto(const std::optional<EditingPhoto>& photo);
    void updateCameraAvailable();
    QString ownName() const;

    QPointer<ChatService> m_service;
    LiveChatViewModel* m_screen;
    VoiceRecorder* m_recorder;
    QMediaDevices* m_devices = nullptr;
    bool m_cameraAvailable = false;
    ForwardTargetsModel* m_forwardTargets;
    std::optional<EditingPhoto> m_editingPhoto;
    QList<QByteArray> m_photoQueue;
};
