/*
 * Turns one message, with what the list knows around it, into the plain values a bubble shows, and
 * into the words a screen reader says of it. build() fills a MessageRow from top to bottom and
 * later steps read earlier ones: the sender colour feeds the avatar accent, the pictures feed the
 * media flags, and the rich-text label comes last. label(), spokenName() and spokenDescription()
 * take their values from the finished row. No row is kept here between calls, so a later change to
 * the message shows only once its row is built again.
 */
#include "conversation/messagerowbuilder.h"

#include <QUrl>

#include "chat_model/contactnames.h"
#include "conversation/messagecell.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "platform/timeformat.h"

namespace {
QString l10n(const char* key) { return qtTrId(key); }

bool isImage(const MediaItem& item) { return item.type.startsWith(QLatin1String("image/")); }

// The result points into the list passed in, so that list must outlive it; null when no item
// passes the test.
const MediaItem* firstOf(const QList<MediaItem>& media, const std::function<bool(const MediaItem&)>& test) {
    for (const MediaItem& item : media)
        if (test(item))
            return &item;
    return nullptr;
}

// An item whose url is the word "uploading" has no address yet. The row then carries an empty
// address and tells the upload by a flag of its own.
QString urlOrEmpty(const MediaItem& item) {
    return item.url == QLatin1String("uploading") ? QString() : item.url;
}

// Turns an empty string into no value, so that label() makes no forwarded header without a name.
std::optional<QString> nonEmpty(const std::optional<QString>& s) {
    return s && !s->isEmpty() ? s : std::nullopt;
}
// The message a reply quotes, when the list shows it.
const Message* quotedMessage(const RowContext& c, qint64 id) {
    // The list's own lookup goes first and the hash is the fallback; either may be unset. The
    // pointer belongs to whichever of them gave it, so build() copies what it needs at once and
    // does not keep it.
    if (c.findMessage)
        if (const Message* found = c.findMessage(id))
            return found;
    if (c.messagesById) {
        const auto it = c.messagesById->constFind(id);
        if (it != c.messagesById->cend())
            return &*it;
    }
    return nullptr;
}
}  // namespace

namespace MessageRowBuilder {

QString statusName(MessageRow::Status status) {
    switch (status) {
    case MessageRow::Status::Sending: return QStringLiteral("sending");
    case MessageRow::Status::Delivered: return QStringLiteral("delivered");
    case MessageRow::Status::Read: return QStringLiteral("read");
    case MessageRow::Status::Failed: return QStringLiteral("failed");
    case MessageRow::Status::None: break;
    }
    return QString();
}

QString kindName(MessageRow::Kind kind) {
    switch (kind) {
    case MessageRow::Kind::Voice: return QStringLiteral("voice");
    case MessageRow::Kind::Music: return QStringLiteral("music");
    case MessageRow::Kind::File: return QStringLiteral("file");
    case MessageRow::Kind::Text: break;
    }
    return QStringLiteral("text");
}

MessageRow build(const Message& m, const RowContext& c) {
    MessageRow row;
    row.messageId = m.id;
    row.clientId = m.clientId.value_or(QString());
    row.senderId = m.senderId.value_or(QString());
    // A message without a sender is never one's own, even while myId is empty.
    row.isMine = m.senderId && *m.senderId == c.myId;
    row.isDeleted = m.isDeleted();
    const bool isGroup = c.chat && c.chat->type == QLatin1String("group");

    // Delivery marks.
    if (m.id >= 1) {
        // An id below 1 leaves both marks off, which makes an own message "sending". Read
        // positions are compared by id: with a group read up to 40, message 38 is read and message
        // 41 is only delivered.
        row.isDelivered = true;
        if (isGroup)
            row.isRead = c.groupReadUpTo >= m.id;
        else if (c.chat && c.chat->otherUser)
            row.isRead = c.chat->otherUser->lastReadId >= m.id;
    }
    // A failed send is known by its client id, not its message id. Failure is tested first below,
    // so it outranks the read and delivered marks; incoming messages keep Status::None.
    row.isFailed = row.isMine && m.clientId && c.failedClientIds.contains(*m.clientId);
    if (row.isMine)
        row.status = row.isFailed      ? MessageRow::Status::Failed
                     : row.isRead      ? MessageRow::Status::Read
                     : row.isDelivered ? MessageRow::Status::Delivered
                                       : MessageRow::Status::Sending;

    // Kind of content, in the order voice, music, file, images.
    const QList<MediaItem> media = row.isDeleted ? QList<MediaItem>() : m.media;
    // These three point into the local `media` list, which lives until build() returns. For a
    // deleted message that list is empty, so all three are null and the row becomes a text row.
    const MediaItem* voice = firstOf(media, [](const MediaItem& i) { return i.isVoice(); });
    const MediaItem* music = firstOf(media, [](const MediaItem& i) { return i.isAudioType() && !i.isVoice(); });
    // A file is whatever is neither an image nor of an audio type.
    const MediaItem* file = firstOf(media, [](const MediaItem& i) { return !isImage(i) && !i.isAudioType(); });
    // Only the first item decides whether the message counts as uploading.
    const bool uploading = !m.media.isEmpty() && m.media.first().url == QLatin1String("uploading");

    // A message that holds a file shows no picture grid, so neither the local photo nor any
    // address is collected for it. The callback is tested before the call because calling an empty
    // std::function throws.
    if (!file) {
        row.hasLocalImage = uploading && m.clientId && c.hasLocalImage && c.hasLocalImage(*m.clientId);
        for (const MediaItem& item : m.media) {
            if (!isImage(item) || item.url == QLatin1String("uploading"))
                continue;
            // The thumbnail is preferred to the full picture. An empty or malformed address is
            // left out, so the grid gets no cell for it.
            const QString address = item.thumbUrl.value_or(item.url);
            const QUrl url(address, QUrl::StrictMode);
            if (!address.isEmpty() && url.isValid())
                row.imageUrls << address;
        }
    }
    if (row.isDeleted)
        row.imageUrls.clear();

    // Reply quote.
    if (!row.isDeleted) {
        // The quote that came with the message wins; the lookup by id serves only when there is
        // none. If both give nothing, replySender stays unset and label() draws no quote.
        if (m.replyTo) {
            row.replySender = m.replyTo->senderName.value_or(l10n("message"));
            // A quoted message deleted for everyone shows as deleted.
            row.replySnippet = m.replyTo->deleted ? std::optional<QString>(l10n("message_deleted")) : m.replyTo->text;
        } else if (const Message* quoted = m.replyToMessageId ? quotedMessage(c, *m.replyToMessageId) : nullptr) {
            const Message& q = *quoted;
            if (q.senderId && *q.senderId == c.myId)
                row.replySender = l10n("you");
            else if (c.chat && c.chat->otherUser)
                row.replySender = c.chat->otherUser->displayName();
            else
                row.replySender = l10n("interlocutor");
            // The quoted message's text goes first. Without it the first attachment names the
            // quote: the word for a photo, or the display name of anything else.
            if (q.text)
                row.replySnippet = q.text;
            else if (!q.media.isEmpty())
                row.replySnippet = isImage(q.media.first()) ? l10n("photo") : q.media.first().displayName();
        }
    }

    // Sender name, colour and avatar in groups.
    const QString sid = m.senderId.value_or(QString());
    // A name from the member list goes before the one in the message's sender record, here for the
    // name, the author and the avatar letter alike.
    const std::optional<QString> memberName =
        m.senderId && c.memberNames.contains(sid) ? std::optional<QString>(c.memberNames.value(sid)) : std::nullopt;
    const std::optional<QString> senderSummary =
        m.sender ? std::optional<QString>(m.sender->displayName()) : std::nullopt;
    if (isGroup && !row.isMine) {
        // Set only for incoming group messages. Both the avatar and the sender colour hang on this
        // block: showAvatar below asks just whether a sender name was set.
        row.senderName = memberName ? *memberName : senderSummary ? *senderSummary : l10n("interlocutor");
        row.senderColor = MessageCell::senderColor(m.senderId);
    }
    if (!row.isMine) {
        // Unlike senderName this is filled in one-to-one chats too, where a custom contact name
        // goes before the user's own. It stays empty when no source knows the sender, and
        // spokenName() then uses a general word.
        if (memberName)
            row.author = *memberName;
        else if (c.chat && c.chat->otherUser && m.senderId && c.chat->otherUser->id == sid)
            row.author = ContactNames::customName(sid).value_or(c.chat->otherUser->displayName());
        else if (senderSummary)
            row.author = *senderSummary;
    }
    row.showAvatar = row.senderName.has_value();
    row.avatarName = memberName ? *memberName : senderSummary ? *senderSummary : QStringLiteral("?");
    {
        std::optional<QString> url;
        // An entry in the member list decides even when it is empty: the sender record is not
        // asked then, and the avatar shows its letter.
        if (m.senderId && c.memberAvatars.contains(sid))
            url = c.memberAvatars.value(sid);
        else if (m.sender)
            url = m.sender->avatarUrl;
        // The picture's size is part of the path: a base ending in "/abc" becomes "/abc/80.jpg".
        // The joined address is checked, not the base.
        if (url && !url->isEmpty() && QUrl(*url + QStringLiteral("/80.jpg"), QUrl::StrictMode).isValid())
            row.avatarUrl = *url + QStringLiteral("/80.jpg");
    }
    // The sender colour is valid only where the group block above set it; other rows take the
    // accent.
    row.avatarAccent = row.senderColor.isValid() ? row.senderColor : c.accent;

    row.text = row.isDeleted ? m.displayText() : m.text.value_or(QString());
    row.time = TimeFormat::clock(m.createdAt);

    if (file) {
        row.kind = MessageRow::Kind::File;
        row.fileName = file->displayName();
        // A missing size or one of 0 leaves the text unset rather than showing zero bytes.
        if (file->size && *file->size >= 1)
            row.fileSizeText = MessageCell::fileSizeText(*file->size);
        row.fileIconSymbol = MessageCell::iconSymbol(file->type, row.fileName);
        row.fileUrl = urlOrEmpty(*file);
        row.fileUploading = file->url == QLatin1String("uploading");
    }
    if (voice) {
        row.voiceUrl = urlOrEmpty(*voice);
        row.voiceDuration = voice->duration.value_or(0);
        row.voiceUploading = voice->url == QLatin1String("uploading");
    }
    if (music) {
        row.musicUrl = urlOrEmpty(*music);
        row.musicDuration = music->duration.value_or(0);
        row.musicTitle = music->trackName();
        row.musicUploading = music->url == QLatin1String("uploading");
    }
    // One message may hold several sorts of media; the first match in this order decides. With a
    // voice item and a file the row is Voice, though the file's fields above are filled as well.
    row.kind = voice ? MessageRow::Kind::Voice
               : music ? MessageRow::Kind::Music
               : file  ? MessageRow::Kind::File
                       : MessageRow::Kind::Text;

    row.isUploading = uploading && !file;
    row.hasMedia = !file && (!row.imageUrls.isEmpty() || uploading);
    if (!m.media.isEmpty()) {
        // The size comes from the first item alone, and 0 means it is not known.
        row.mediaWidth = m.media.first().width.value_or(0);
        row.mediaHeight = m.media.first().height.value_or(0);
    }
    row.urlCount = int(row.imageUrls.size());
    // A picture still uploading has no address in imageUrls but needs its place in the grid: one
    // uploading photo gives 0 addresses, and the count is raised to 1.
    if (uploading && !file)
        row.urlCount = std::max(row.urlCount, 1);
    if (row.kind != MessageRow::Kind::Text) {
        row.hasMedia = row.kind == MessageRow::Kind::File ? false : row.hasMedia;
    }
    if (!row.isDeleted) {
        // The id is copied even when the name is empty; label() reads it only together with a
        // name.
        row.forwardedFrom = nonEmpty(m.forwardedFromName);
        row.forwardedFromId = m.forwardedFromId;
    }

    // Incoming bubbles are white at an alpha of 20 out of 255, about 8 percent, so the background
    // shows through.
    row.bubbleColor = row.isMine ? MessageCell::outgoingBubbleColor(c.accent) : QColor(255, 255, 255, 20);
    // The text's first strong character decides which way it reads, and so
    // where its last line ends: the time goes to that side.
    row.rightToLeft = (row.kind == MessageRow::Kind::Text || row.kind == MessageRow::Kind::File) &&
                      row.text.trimmed().isRightToLeft();
    // Must stay the last step: label() reads the kind, text, time, quote, forwarded header, media
    // flags and direction set above.
    row.label = label(row, c.accent);
    return row;
}

QString spokenName(const MessageRow& row) {
    const QString author = row.isMine           ? l10n("you")
                           : row.author.isEmpty() ? l10n("interlocutor")
                                                  : Bidi::isolate(row.author);
    QString content = row.text;
    // Words win over the kind: a photo with a caption is read by its caption. Only a row without
    // text is named by what it holds.
    if (content.isEmpty()) {
        switch (row.kind) {
        case MessageRow::Kind::Voice: content = l10n("voice_message"); break;
        case MessageRow::Kind::Music: content = row.musicTitle.isEmpty() ? l10n("file") : Bidi::isolate(row.musicTitle); break;
        case MessageRow::Kind::File: content = row.fileName.isEmpty() ? l10n("file") : Bidi::shownFileName(row.fileName); break;
        case MessageRow::Kind::Text: content = row.hasMedia || row.hasLocalImage ? l10n("photo") : l10n("message"); break;
        }
    }
    // One substitution of both: a name holding "%2" stays as it is.
    return l10n("message_by").arg(author, content);
}

// A row without a status, as incoming ones are, gives the bare time; the others join time and
// state in one translated phrase.
QString spokenDescription(const MessageRow& row) {
    QString state;
    switch (row.status) {
    case MessageRow::Status::Sending: state = l10n("sending"); break;
    case MessageRow::Status::Delivered: state = l10n("message_sent"); break;
    case MessageRow::Status::Read: state = l10n("message_read"); break;
    case MessageRow::Status::Failed: state = l10n("message_not_sent"); break;
    case MessageRow::Status::None: return row.time;
    }
    return l10n("message_time_state").arg(row.time, state);
}

namespace {
// A quoted line keeps its own direction inside the text's.
QString isolated(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }
// A header or a quote above the text would otherwise set the direction of
// the whole label by its own first letter.
QString directionMark(const MessageRow& row) {
    return row.rightToLeft ? QStringLiteral("&#x200F;") : QStringLiteral("&#x200E;");
}
}  // namespace

QString label(const MessageRow& row, const QColor& accent) {
    const QColor linkColor = row.isMine ? QColor(Qt::white) : MessageCell::incomingLinkColor();
    // Only voice and music rows use the sender's colour for the forwarded header; text and file
    // rows pass the plain accent.
    const QColor headerAccent = row.senderColor.isValid() ? row.senderColor : accent;
    const QString header =
        row.forwardedFrom ? MessageCell::forwardedHeaderText(*row.forwardedFrom, row.forwardedFromId, row.isMine,
                                                             row.kind == MessageRow::Kind::Text ||
                                                                     row.kind == MessageRow::Kind::File
                                                                 ? accent
                                                                 : headerAccent)
                          : QString();
    // The zero-width space gives the 4px line a character to take its height from.
    const QString smallGap = QStringLiteral("<br><span style=\"font-size:4px\">&#8203;</span><br>");
    switch (row.kind) {
    case MessageRow::Kind::Voice:
    case MessageRow::Kind::Music:
        // The player rows have no words in their label, so no spacer for the time either; without
        // a forwarded header the label is empty.
        return header;
    case MessageRow::Kind::File: {
        // Quote, then forwarded header, then the caption; no links. The time
        // sits on the caption's last line: the spacer keeps the words clear of it.
        QString block;
        // quoteText() ends with a 5px gap; section() keeps what stands before it, and a plain line
        // break takes its place. The separator must match the markup of quoteText() exactly, since
        // section() returns the whole string when it finds none.
        if (row.replySender)
            block += MessageCell::quoteText(isolated(*row.replySender), row.replySnippet ? std::optional<QString>(isolated(*row.replySnippet)) : std::nullopt, row.isMine,
                                            accent)
                         .section(QStringLiteral("<br><span style=\"font-size:5px\">"), 0, 0) +
                     QStringLiteral("<br>");
        if (!header.isEmpty())
            block += header + QStringLiteral("<br>");
        const QString caption = row.text.trimmed();
        // Without a caption the block would end in a line break and the spacer would stand on an
        // empty line, so the four characters of "<br>" are cut off.
        if (!caption.isEmpty())
            block += MessageCell::escapedRich(caption);
        else if (block.endsWith(QLatin1String("<br>")))
            block.chop(4);
        // Tested before the mark and the spacer are added, as either would make an empty label
        // look filled.
        if (block.isEmpty())
            return block;
        return directionMark(row) + block + MessageCell::spacerText(MessageCell::timeReservedWidth(row.time, row.isMine));
    }
    case MessageRow::Kind::Text:
        break;
    }
    QString body = MessageCell::linkified(row.text, Qt::white, linkColor).value_or(MessageCell::escapedRich(row.text));
    const bool mediaShown = row.hasMedia || row.hasLocalImage;
    if (mediaShown && row.text.isEmpty() && !row.replySender && header.isEmpty())
        return QString();  // media only
    QString html;
    // Text standing alone sets its direction by its own first letter. The mark is needed only when
    // a header or quote comes before it.
    if (!header.isEmpty() || row.replySender)
        html += directionMark(row);
    if (!header.isEmpty())
        html += header + smallGap;
    // The quote brings its own gap at the end, so none is added here. The header stands above the
    // quote in text rows, but below it in file rows.
    if (row.replySender)
        html += MessageCell::quoteText(isolated(*row.replySender), row.replySnippet ? std::optional<QString>(isolated(*row.replySnippet)) : std::nullopt, row.isMine, accent);
    html += body;
    // Under pictures too the time sits on the label's last line.
    if (!html.isEmpty())
        html += MessageCell::spacerText(MessageCell::timeReservedWidth(row.time, row.isMine));
    return html;
}

}  // namespace MessageRowBuilder
