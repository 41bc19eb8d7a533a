/*
 * Turns voice notes, photos, picked files, forwards and timed messages into sends on the chat
 * service, taking text from the screen's composer where a step needs it. The slow steps are
 * coroutines that can outlast the screen, so those that touch it after a wait hold a guarded
 * pointer and test it first. Picked pictures are read on a worker thread; the first goes to the
 * shared photo editor, the rest wait in a queue, and finishing or cancelling a photo moves on to
 * the next. A picked file skips the editor: it is checked, read whole on a worker and sent with
 * the composer's text as its caption.
 */
#include "conversation/conversationattachments.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QTimer>
#include <QtConcurrent>

#include "chat_service/chatservice.h"
#include "chat_service/outbox.h"
#include "conversation/livechatviewmodel.h"
#include "conversation/sendcontract.h"
#include "media/mediapresenter.h"
#include "media/pickedpicture.h"
#include "media/voicerecorder.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/filedialogs.h"
#include "platform/l10n.h"
#include "platform/log.h"
#include "session/authservice.h"

namespace {
QString l10n(const char* key) { return qtTrId(key); }

// Lets an empty string count as absent, so the optional fields of a forward are either missing or
// hold real text.
std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// One pointer for all screens, kept in a function-local static so it exists on first use. As a
// QPointer it reads null once the service is destroyed, and ownName() then falls back.
QPointer<AuthService>& installedAuth() {
    static QPointer<AuthService> auth;
    return auth;
}

// The bytes of a picked picture file as stored, or nothing when it is not a
// picture (or no regular file, or too large to be one).
QByteArray readPicture(const QString& path) {
    // The decoding is only a test; its image is thrown away. It uses QImage, which may be used on
    // the worker thread this runs on, unlike QPixmap.
    const PickedPicture::Result picked = PickedPicture::readNow(path);
    if (!picked.ok() || QImage::fromData(picked.bytes).isNull())
        return {};
    return picked.bytes;
}

// Nothing means the read failed; an empty file still gives an empty array, so callers can tell the
// two apart.
std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own. Without this test a read broken off halfway
    // would pass as a complete, shorter file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}
}  // namespace

const QString ConversationAttachments::photoAccessText = QStringLiteral(
    "Не удалось загрузить фото. Дай приложению полный доступ к Фото (Настройки → Brelo → Фото).");

// ---- forward targets

QString ForwardTargetsModel::title(const ChatListItem& chat) {
    // The type is tested before the title, so the saved chat gets its localized name even if its
    // record carries a title.
    if (chat.type == QLatin1String("saved"))
        return l10n("saved_messages");
    // An empty title counts as none and falls through to the peer's name.
    if (chat.title && !chat.title->isEmpty())
        return *chat.title;
    if (chat.otherUser)
        return chat.otherUser->displayName();
    return l10n("chat");
}

void ForwardTargetsModel::load(const QList<ChatListItem>& chats) {
    QList<Target> targets;
    for (const ChatListItem& chat : chats) {
        if (chat.archivedAt)
            continue;
        const QString t = title(chat);
        targets.append({chat.id, t, Bidi::initial(t)});
    }
    // The sheet takes a fresh list each time it opens.
    beginResetModel();
    m_targets = targets;
    endResetModel();
    // A model reset does not notify the count property, so bindings to it need this signal.
    emit countChanged();
}

int ForwardTargetsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: rows hang under the invalid root index only, and a row has no children.
    return parent.isValid() ? 0 : int(m_targets.size());
}

QVariant ForwardTargetsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_targets.size()))
        return {};
    const Target& t = m_targets[index.row()];
    switch (role) {
    case ChatIdRole: return t.chatId;
    // Isolated only for display; targets() still returns the title as built.
    case TitleRole: return Bidi::isolate(t.title);
    case InitialRole: return t.initial;
    default: return {};
    }
}

QHash<int, QByteArray> ForwardTargetsModel::roleNames() const {
    return {{ChatIdRole, "chatId"}, {TitleRole, "title"}, {InitialRole, "initial"}};
}

// ---- the attachments of one screen

ConversationAttachments::ConversationAttachments(ChatService* service, LiveChatViewModel* screen)
    : QObject(screen), m_service(service), m_screen(screen), m_recorder(new VoiceRecorder(this)),
      m_forwardTargets(new ForwardTargetsModel(this)) {
    // The default permission check captures a guarded recorder rather than this object. Captures
    // live in the function object, not in the coroutine's frame, so the lambda uses none of them
    // after its co_await.
    QPointer<VoiceRecorder> recorder(m_recorder);
    permission = [recorder]() -> QCoro::Task<bool> {
        if (!recorder)
            co_return false;
        auto ask = recorder->requestPermission();
        const bool granted = co_await ask;
        co_return granted;
    };
    connect(m_recorder, &VoiceRecorder::elapsedChanged, this, &ConversationAttachments::recordingTimeChanged);
    // The shown time also has to refresh when recording starts or stops, not just while it ticks.
    connect(m_recorder, &VoiceRecorder::isRecordingChanged, this, &ConversationAttachments::recordingTimeChanged);
    m_devices = new QMediaDevices(this);
    connect(m_devices, &QMediaDevices::videoInputsChanged, this, &ConversationAttachments::updateCameraAvailable);
    // The signal above reports later changes only; the cameras present now are read here.
    updateCameraAvailable();
}

ConversationAttachments::~ConversationAttachments() {
    // The presenter is shared, so it is told to close only when this screen has a photo in the
    // editor.
    if (m_editingPhoto)
        MediaPresenter::shared().dismissPhotoEditor();
}

void ConversationAttachments::setAuthService(AuthService* auth) { installedAuth() = auth; }

void ConversationAttachments::updateCameraAvailable() {
    const bool available = !QMediaDevices::videoInputs().isEmpty();
    // Swapping one camera for another changes the device list but not the answer, and then nothing
    // is emitted.
    if (available == m_cameraAvailable)
        return;
    m_cameraAvailable = available;
    emit cameraAvailableChanged();
}

// ---- voice notes

QString ConversationAttachments::recordingTime() const { return formatVoiceDuration(m_recorder->elapsed()); }

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
// owner.
void ConversationAttachments::startRecording() { startRecordingTask(); }

QCoro::Task<> ConversationAttachments::startRecordingTask() {
    // The screen is this object's parent, so a live self after the wait also means that m_screen
    // can be used.
    QPointer<ConversationAttachments> self(this);
    auto ask = permission();
    const bool granted = co_await ask;
    if (!self)
        co_return;
    if (!granted) {
        Log::ui().error(QStringLiteral("Voice: no audio input device"));
        m_screen->showInfo(qtTrId("no_microphone"));
        co_return;
    }
    // Comes after the permission answer, so a refusal leaves the composer its focus.
    emit unfocusRequested();
    if (!m_recorder->start())
        m_screen->showInfo(qtTrId("no_microphone"));
}

void ConversationAttachments::sendRecording() { sendRecordingTask(); }

QCoro::Task<> ConversationAttachments::sendRecordingTask() {
    QPointer<ConversationAttachments> self(this);
    auto stop = m_recorder->stop();
    const std::optional<VoiceRecorder::Recording> recording = co_await stop;
    // A stop that yields no recording ends here without a message to the user.
    if (!self || !recording)
        co_return;
    auto send = sendVoice(recording->data, recording->duration);
    co_await send;
}

void ConversationAttachments::discardRecording() { m_recorder->cancel(); }

// The data is taken by value because the coroutine can outlive the caller's arguments. After the
// wait it touches no member, so it needs no guarded pointer.
QCoro::Task<bool> ConversationAttachments::sendVoice(QByteArray data, double duration) {
    if (!m_service)
        co_return false;
    // No reply target: the reply bar stays for the next message.
    auto send = SendContract::sendVoice(m_service, m_screen->chatId(), data, duration);
    const bool sent = co_await send;
    co_return sent;
}

// ---- scheduled send

QDateTime ConversationAttachments::scheduleMinimum() const { return QDateTime::currentDateTimeUtc().addSecs(60); }

void ConversationAttachments::scheduleCurrentMessage() {
    const QString typed = m_screen->inputText();
    const QString text = typed.trimmed();
    // Blank text only closes the picker; the composer and the reply bar stay as they are.
    if (text.isEmpty() || !m_service) {
        m_screen->setShowSchedulePicker(false);
        return;
    }
    const std::optional<Message> reply = m_screen->replyingTo();
    // Only ids from 1 up are sent as a reply target: 42 goes out as 42, while -5 gives no reply
    // id. The reply message itself is still passed on, so a failure can bring its bar back.
    const std::optional<qint64> replyId = reply && reply->id >= 1 ? std::optional<qint64>(reply->id) : std::nullopt;
    // Text, reply and date are all read before the lines below close the picker and empty the
    // composer.
    const QDateTime sendAt = m_screen->scheduleDate();
    m_screen->setShowSchedulePicker(false);
    m_screen->setInputText(QString());
    m_screen->closeReply();
    // Passes the text as typed; the task trims it for the request but restores it with its spaces.
    scheduleTask(typed, reply, replyId, sendAt);
}

QCoro::Task<> ConversationAttachments::scheduleTask(QString typed, std::optional<Message> reply,
                                                    std::optional<qint64> replyId, QDateTime sendAt) {
    QPointer<ConversationAttachments> self(this);
    QPointer<ChatService> service = m_service;
    auto request = service->scheduleMessage(m_screen->chatId(), typed.trimmed(), replyId, sendAt, false);
    const bool scheduled = co_await request;
    // On success the composer is already clear, so only a failure has anything left to do.
    if (scheduled || !self)
        co_return;
    Log::ui().error(QStringLiteral("scheduleMessage: failed"));
    // Give the text back unless something new was typed or chosen meanwhile.
    if (m_screen->inputText().isEmpty())
        m_screen->setInputText(typed);
    // Judged apart from the text: if something new was typed but no reply or edit was begun, the
    // new text stays and the old reply still returns.
    if (reply && !m_screen->replyingTo() && !m_screen->editingMessage())
        m_screen->reply(*reply);
    m_screen->showInfo(l10n("schedule_failed"));
}

// ---- forwarding

void ConversationAttachments::loadForwardTargets() {
    // Without a service the model is loaded with an empty list, which clears rows from an earlier
    // opening.
    m_forwardTargets->load(m_service ? m_service->chats() : QList<ChatListItem>());
}

void ConversationAttachments::forwardTo(const QString& chatId) {
    // A copy, because forwardMessage() works on a reference and ends by dismissing the sheet that
    // holds the message.
    const std::optional<Message> message = m_screen->forwarding();
    if (message && !chatId.isEmpty())
        forwardMessage(*message, chatId);
}

QString ConversationAttachments::ownName() const {
    const AuthService* auth = installedAuth().data();
    if (auth && auth->currentUser())
        return auth->currentUser()->displayName();
    return l10n("you");
}

// Picks the author a forward names. The id follows senderId alone, while the name is looked up in
// steps: the sender record, the own name, the group's member list, then the chat's name. An empty
// result becomes no name.
std::pair<std::optional<QString>, std::optional<QString>>
ConversationAttachments::forwardOrigin(const Message& message) const {
    // A message that was itself a forward keeps its first author's name, and no id goes with it,
    // so the person who passed it on is not named instead.
    if (message.forwardedFromName)
        return {nonEmpty(*message.forwardedFromName), std::nullopt};
    const std::optional<QString> id = message.senderId ? nonEmpty(*message.senderId) : std::nullopt;
    QString name;
    if (message.sender) {
        name = message.sender->displayName();
    } else if (message.senderId && *message.senderId == m_screen->myId()) {
        name = ownName();
    } else {
        // In a group the author is the member, not the group.
        if (message.senderId && m_screen->isGroup())
            name = m_screen->list()->memberNames().value(*message.senderId);
        // Reached in a one-to-one chat, and also in a group whose member list lacks the sender:
        // the name is then the chat's, while the id stays the sender's.
        if (name.isEmpty())
            name = m_screen->chatName();
    }
    return {nonEmpty(name), id};
}

QJsonArray ConversationAttachments::forwardMedia(const QList<MediaItem>& media) {
    QJsonArray objects;
    for (const MediaItem& item : media)
        objects.append(Outbox::mediaObject(item, false));
    return objects;
}

void ConversationAttachments::forwardMessage(const Message& message, const QString& targetChatId) {
    if (!m_service)
        return;
    const auto [name, id] = forwardOrigin(message);
    const std::optional<QString> text = message.text ? nonEmpty(*message.text) : std::nullopt;
    const QJsonArray media = forwardMedia(message.media);
    // Made once and given to both the request and the local copy, which ties the two together.
    const QString clientId = Outbox::newClientId();
    // A message without media passes no array at all rather than an empty one.
    m_service->sendMessage(targetChatId, text, media.isEmpty() ? std::nullopt : std::optional<QJsonArray>(media),
                           std::nullopt, false, name, id, clientId);
    // A copy in the target chat, after the send: a forward made offline finds
    // it when marking it failed, so it shows with its retry.
    QList<MediaItem> items = message.media;
    // Only the local copy loses its durations; the JSON sent above was built from the untouched
    // list.
    for (MediaItem& item : items)
        item.duration.reset();
    Message copy = SendContract::optimisticMessage(targetChatId, m_service->currentUserId(), text, items,
                                                   std::nullopt, std::nullopt, clientId);
    copy.forwardedFromName = name;
    copy.forwardedFromId = id;
    m_service->store().insertMessage(copy);
    m_screen->dismissForward();
}

// ---- photos

void ConversationAttachments::photosPicked(const QList<QUrl>& urls) {
    // Cut before the pick is taken: of 14 chosen pictures the first 10 go on and the other 4 are
    // dropped without a message.
    std::optional<FilePick> pick = FilePick::take(QStringLiteral("photoPicker"), urls.mid(0, kPhotoLimit));
    if (pick)
        loadPhotosTask(std::move(*pick));
}

// The pick is moved into the coroutine's frame, so it lives until the reading is over.
QCoro::Task<> ConversationAttachments::loadPhotosTask(FilePick pick) {
    QPointer<ConversationAttachments> self(this);
    // One after another, off the screen's thread.
    const QStringList paths = pick.paths();
    // (Made before the co_await: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary of the awaited expression.)
    QFuture<QList<QByteArray>> reading = QtConcurrent::run([paths] {
        // The worker uses only its own copy of the paths and no member. Files that are not
        // readable pictures are left out, so the result can be shorter than the path list.
        QList<QByteArray> read;
        for (const QString& path : paths)
            if (QByteArray bytes = readPicture(path); !bytes.isEmpty())
                read.append(std::move(bytes));
        return read;
    });
    const std::optional<QList<QByteArray>> datas = co_await pick.read(std::move(reading));
    if (!self)
        co_return;
    m_screen->setShowPhotoPicker(false);
    // Unless the lock came on while they were read.
    if (datas)
        presentPhotoEditor(*datas, int(paths.size()));
    // Sent also when the read gave nothing, as long as the screen still exists.
    emit photosLoaded();
}

// Needs both the pictures and the number chosen: 3 chosen and 0 readable shows the access text, 0
// chosen stays silent, and 3 chosen with 2 readable opens the editor on those 2 without a word
// about the third.
void ConversationAttachments::presentPhotoEditor(const QList<QByteArray>& datas, int selectedCount) {
    if (datas.isEmpty()) {
        if (selectedCount > 0)
            m_screen->showInfo(photoAccessText);
        return;
    }
    const QList<QByteArray> rest = datas.mid(1);
    const QByteArray first = datas.first();
    QPointer<ConversationAttachments> self(this);
    Clock::singleShot(kEditorDelay, this, [self, rest, first] {
        if (!self)
            return;
        // Set only when the delay has passed, together with the first photo, so the queue is not
        // replaced before its editor opens.
        self->m_photoQueue = rest;
        self->setEditingPhoto(EditingPhoto{QUuid::createUuid(), first});
    });
}

void ConversationAttachments::cameraCaptured(const QImage& image) {
    QByteArray jpeg;
    {
        // The inner block ends the buffer's life before the bytes it wrote are used.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "JPEG", kCameraJpegQuality))
            return;
    }
    if (jpeg.isEmpty())
        return;
    // A capture stands alone: pictures still queued from an earlier pick would otherwise follow it
    // into the editor.
    m_photoQueue.clear();
    openEditorLater(jpeg);
}

QCoro::Task<> ConversationAttachments::openEditorLater(QByteArray data) {
    QPointer<ConversationAttachments> self(this);
    auto wait = Clock::sleep(kEditorDelay);
    co_await wait;
    if (self)
        setEditingPhoto(EditingPhoto{QUuid::createUuid(), data});
}

// Runs after a photo is sent and after it is cancelled alike. With B and C queued behind A, B is
// taken, A's editor closes, and B opens after the delay while C waits. In that gap isEditing() is
// false; with an empty queue it stays so.
void ConversationAttachments::advancePhotoEditor() {
    if (m_photoQueue.isEmpty()) {
        setEditingPhoto(std::nullopt);
        return;
    }
    const QByteArray next = m_photoQueue.takeFirst();
    setEditingPhoto(std::nullopt);
    openEditorLater(next);
}

// The one place where the edited photo changes, keeping the state, its signal and the shared
// presenter in step. The value is stored before the signal, so listeners read the new one.
void ConversationAttachments::setEditingPhoto(const std::optional<EditingPhoto>& photo) {
    const bool wasEditing = m_editingPhoto.has_value();
    m_editingPhoto = photo;
    emit editingPhotoChanged();
    if (!photo) {
        // Clearing when nothing was open must not close an editor that the shared presenter shows
        // for another screen.
        if (wasEditing)
            MediaPresenter::shared().dismissPhotoEditor();
        return;
    }
    // The presenter is shared and may hold these callbacks longer than the screen lives.
    QPointer<ConversationAttachments> self(this);
    MediaPresenter::shared().presentPhotoEditor(
        *photo,
        [self](const QByteArray& jpeg, const std::optional<QString>& caption) {
            if (!self)
                return;
            // The send reads the composer once the editor has closed.
            QTimer::singleShot(0, self, [self, jpeg, caption] {
                if (self)
                    self->sendMediaMessage(jpeg, caption);
            });
            // Runs before the send queued above, since a zero timer fires only when control is
            // back in the event loop.
            self->advancePhotoEditor();
        },
        [self] {
            if (self)
                self->advancePhotoEditor();
        });
}

QCoro::Task<bool> ConversationAttachments::sendMediaMessage(QByteArray imageData,
                                                            std::optional<QString> captionOverride) {
    if (!m_service)
        co_return false;
    // No override means the composer's text is the caption and is used up. An override, even an
    // empty one, is taken as it is and leaves the composer alone.
    const QString caption = captionOverride ? *captionOverride : m_screen->inputText().trimmed();
    if (!captionOverride)
        m_screen->setInputText(QString());
    auto send = SendContract::sendPhoto(m_service, m_screen->chatId(), imageData, caption);
    const bool sent = co_await send;
    co_return sent;
}

// ---- files

void ConversationAttachments::fileImported(const QUrl& url) {
    if (!url.isEmpty())
        sendPickedFile(url);
}

void ConversationAttachments::fileImportFailed(const QString& error) {
    Log::ui().error(QStringLiteral("fileImporter: %1").arg(error));
}

QCoro::Task<bool> ConversationAttachments::sendPickedFile(QUrl url) {
    QPointer<ConversationAttachments> self(this);
    // Taken before the file is touched; without a pick nothing is read. It stays in the frame
    // because the read below goes through it.
    const std::optional<FilePick> pick = FilePick::take(QStringLiteral("fileImporter"), {url});
    if (!pick)
        co_return false;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Only regular files (a device or a pipe would never end), and read whole
    // into memory below: anything over 1 GiB is refused first.
    if (!info.isFile()) {
        Log::ui().error(QStringLiteral("sendPickedFile: cannot read %1").arg(name));
        co_return false;
    }
    // A file of exactly the limit still passes.
    if (info.size() > kMaxFileSize) {
        m_screen->showInfo(l10n("file_too_large"));
        co_return false;
    }
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path] { return readWhole(path); });
    // Two layers of optional: the outer one is empty when the pick gave no result, which ends
    // silently below; the inner one is empty when the file could not be read, which is logged.
    const std::optional<std::optional<QByteArray>> read = co_await pick->read(std::move(reading));
    // Unless the lock came on while it was read.
    if (!self || !m_service || !read)
        co_return false;
    const std::optional<QByteArray>& bytes = *read;
    if (!bytes) {
        Log::ui().error(QStringLiteral("sendPickedFile: cannot read %1").arg(name));
        co_return false;
    }
    // The caption is read after the file, so text typed during the reading goes along, and the
    // failures above leave the composer untouched.
    const QString caption = m_screen->inputText().trimmed();
    m_screen->setInputText(QString());
    auto send = SendContract::sendFile(m_service, m_screen->chatId(), *bytes, name, caption);
    const bool sent = co_await send;
    co_return sent;
}
