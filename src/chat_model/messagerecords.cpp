/*
 * Decodes messages with their attachments, senders and quoted replies, and derives the texts shown
 * for them. An attachment's extension and track name come from one source name, its own name or
 * else the end of its URL, and the extension helps decide whether it is audio. That answer feeds
 * the voice test, and the message's list preview asks both. The path helpers work on offsets, so
 * that slashes at the end of a name do not disturb the search for its extension.
 */
#include "chat_model/messagerecords.h"

#include <QUrl>

#include "platform/bidi.h"
#include "platform/l10n.h"
#include "chat_model/recordsupport.h"
#include "session/displayname.h"

using RecordSupport::finish;

namespace {
QString tr(const char* key) { return qtTrId(key); }

// Start of the last path component of a path-like text, and its end (trailing
// slashes are not part of it). A path of slashes only is its own component.
struct Component {
    // Offsets into the text; end is one past the last character, so end - begin is the length.
    qsizetype begin = 0;
    qsizetype end = 0;
};
// For "a/b.txt//" the loop brings end from 9 to 7, the slash is found at 1 and the result is {2,
// 7}, "b.txt".
Component lastComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == QLatin1Char('/'))
        --end;
    // Nothing but slashes is left here: "///" gives {0, 1}, a single "/", and an empty text gives
    // {0, 0}.
    if (end == 0)
        return {0, path.isEmpty() ? 0 : qsizetype(1)};
    // Searching from end - 1 skips the trailing slashes. With no slash the index is -1, so the
    // component starts at 0.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return {slash + 1, end};
}

QString lastPathComponent(const QString& path) {
    const Component c = lastComponent(path);
    return path.mid(c.begin, c.end - c.begin);
}

// The URL's last path component, or nothing when the text is no URL.
std::optional<QString> urlLastPathComponent(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Only the path counts, so a query is not taken for part of the name. It is decoded before it
    // is split: "/a/my%20song.mp3" gives "my song.mp3", and an encoded slash separates like a
    // plain one.
    return lastPathComponent(url.path(QUrl::FullyDecoded));
}

// Index of the dot that starts the name's extension, or -1 when it has none.
qsizetype extensionDot(const QString& name) {
    const Component c = lastComponent(name);
    // The last dot wins: "a.tar.gz" gives 5. A dot at or before the component's start does not
    // count, so ".profile" and "dir.x/file" have no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'), c.end - 1);
    if (dot <= c.begin || dot >= c.end)
        return -1;
    return dot;
}
}  // namespace

// ---- MediaItem

std::optional<MediaItem> MediaItem::fromJson(const Json::Value& value, QString* error, Json::Reader::KeyStyle keys) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    // Of the keys read here only thumbUrl is made of two words, so it is the one whose spelling
    // depends on the key style.
    Json::Reader r(value, keys);
    MediaItem m;
    m.url = r.string("url");
    m.thumbUrl = r.optString("thumbUrl");
    m.type = r.string("type");
    m.name = r.optString("name");
    m.size = r.optInt64("size");
    m.width = r.optNumber("width");
    m.height = r.optNumber("height");
    m.duration = r.optNumber("duration");
    return finish(r, std::move(m), error);
}

QJsonObject MediaItem::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("url"), url);
    // Written in camel case, so reading this object back needs a key style that matches
    // "thumbUrl".
    if (thumbUrl)
        o.insert(QStringLiteral("thumbUrl"), *thumbUrl);
    o.insert(QStringLiteral("type"), type);
    if (name)
        o.insert(QStringLiteral("name"), *name);
    if (size)
        o.insert(QStringLiteral("size"), *size);
    if (width)
        o.insert(QStringLiteral("width"), *width);
    if (height)
        o.insert(QStringLiteral("height"), *height);
    if (duration)
        o.insert(QStringLiteral("duration"), *duration);
    return o;
}

namespace {
// The name the attachment's file goes by: its own name, else the URL's last
// path component, else nothing.
// The file's name as it reads: bidi controls, which could show its ending
// reversed ("Report\u202Excod.exe" as "Reportexe.docx"), are dropped.
QString sourceName(const MediaItem& m) {
    if (m.name && !m.name->isEmpty())
        return Bidi::fileName(*m.name);
    return Bidi::fileName(urlLastPathComponent(m.url).value_or(QString()));
}
}  // namespace

// "Song.MP3" has its dot at 4 and ends at 8, so three characters from 5 are taken and lowered to
// "mp3". A name ending in its dot gives an empty text, the same as no extension.
QString MediaItem::fileExtension() const {
    const QString source = sourceName(*this);
    const qsizetype dot = extensionDot(source);
    if (dot < 0)
        return QString();
    const Component c = lastComponent(source);
    return source.mid(dot + 1, c.end - dot - 1).toLower();
}

bool MediaItem::isAudioType() const {
    if (type.startsWith(QLatin1String("audio/")))
        return true;
    // Entries must be in lower case without a dot, the form fileExtension returns.
    static const QStringList audioExtensions = {
        QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("wav"),  QStringLiteral("aac"),
        QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("aiff"), QStringLiteral("alac"),
        QStringLiteral("opus")};
    const QString ext = fileExtension();
    return !ext.isEmpty() && audioExtensions.contains(ext);
}

// The order of the tests matters. The exact name "voice.m4a" settles it, any other name makes the
// audio a track, and audio without a name is a voice message only when its duration is known.
bool MediaItem::isVoice() const {
    if (!isAudioType())
        return false;
    if (name && *name == QLatin1String("voice.m4a"))
        return true;
    if (name && !name->isEmpty())
        return false;
    return duration.has_value();
}

QString MediaItem::trackName() const {
    const QString source = sourceName(*this);
    const qsizetype dot = extensionDot(source);
    // Cuts at the last dot only: "Song.live.mp3" becomes "Song.live".
    const QString stripped = dot < 0 ? source : source.left(dot);
    return stripped.isEmpty() ? source : stripped;
}

QString MediaItem::displayName() const {
    // The cleaned name is tested as well: one of which nothing remains falls through to the URL
    // instead of showing as a blank.
    if (name && !name->isEmpty())
        if (const QString shown = Bidi::fileName(*name); !shown.isEmpty())
            return shown;
    // Gives nothing only when the url is empty or not valid, which leaves the translated "file".
    if (std::optional<QString> last = urlLastPathComponent(url))
        return Bidi::fileName(*last);
    return tr("file");
}

// ---- MessageSender

std::optional<MessageSender> MessageSender::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    MessageSender s;
    s.username = r.optString("username");
    s.firstName = r.optString("firstName");
    s.lastName = r.optString("lastName");
    s.avatarUrl = r.optString("avatarUrl");
    return finish(r, std::move(s), error);
}

QString MessageSender::displayName() const { return personDisplayName(username, firstName, lastName); }

// ---- ReplyTo

std::optional<ReplyTo> ReplyTo::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    ReplyTo t;
    t.id = r.int64("id");
    t.text = r.optString("text");
    t.senderName = r.optString("senderName");
    return finish(r, std::move(t), error);
}

// ---- Message

std::optional<Message> Message::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    Message m;
    m.id = r.int64("id");
    m.chatId = r.string("chatId");
    m.senderId = r.optString("senderId");
    m.text = r.optString("text");
    // The lambda is needed because MediaItem::fromJson has a third parameter, and default
    // arguments do not travel with a function pointer.
    m.media = r.list<MediaItem>("media", [](const Json::Value& v, QString* why) { return MediaItem::fromJson(v, why); });
    m.replyToMessageId = r.optInt64("replyToMessageId");
    m.replyTo = r.optRecord<ReplyTo>("replyTo", &ReplyTo::fromJson);
    m.forwardedFromName = r.optString("forwardedFromName");
    m.editedAt = r.optString("editedAt");
    m.deletedAt = r.optString("deletedAt");
    m.deleted = r.optBool("deleted");
    m.sender = r.optRecord<MessageSender>("sender", &MessageSender::fromJson);
    m.createdAt = r.string("createdAt");
    return finish(r, std::move(m), error);
}

std::optional<QList<Message>> Message::listFromJson(const Json::Value& value, QString* error) {
    return Json::decodeList<Message>(value, &Message::fromJson, error);
}

// Deletion is asked first so that a text or attachment still held by the record does not show.
// Text then goes before media, and of several attachments only the first is described.
QString Message::listPreview() const {
    if (isDeleted())
        return tr("message_deleted");
    if (text && !text->isEmpty())
        return *text;
    if (media.isEmpty())
        return QString();
    const MediaItem& first = media.first();
    // Must come before the audio test: every voice message is audio too and would otherwise show
    // as a track.
    if (first.isVoice())
        return QLatin1Char('[') + tr("voice_message") + QLatin1Char(']');
    // Goes by isAudioType, so an item typed "file" but named "Song.ogg" shows as the track "Song".
    if (first.isAudioType())
        return QStringLiteral("\U0001F3B5 ") + first.trackName();
    if (first.type.startsWith(QLatin1String("image/")))
        return QLatin1Char('[') + tr("photo") + QLatin1Char(']');
    if (first.type.startsWith(QLatin1String("video/")))
        return QLatin1Char('[') + tr("video") + QLatin1Char(']');
    if (first.name && !first.name->isEmpty())
        return *first.name;
    return QLatin1Char('[') + tr("file") + QLatin1Char(']');
}

// Unlike listPreview it does not describe attachments: a message with media alone gives an empty
// text.
QString Message::displayText() const {
    if (isDeleted())
        return tr("message_deleted");
    return text.value_or(QString());
}
