#include "profiles/sharedmedia.h"

#include <QLocale>
#include <QSet>

#include "chat_model/messagestore.h"
#include "conversation/messagecell.h"
#include "platform/bidi.h"

namespace SharedMedia {

std::optional<ChatListItem> existingChat(const QList<ChatListItem>& chats, const QString& userId) {
    for (const ChatListItem& chat : chats)
        if (chat.otherUser && chat.otherUser->id == userId)
            return chat;
    return std::nullopt;
}

namespace {
// An address as stored, when it forms one.
std::optional<QUrl> urlOf(const QString& address) {
    if (address.isEmpty())
        return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool startsWithAt(const QString& text, qsizetype at, QLatin1StringView prefix) {
    return QStringView(text).mid(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Characters that end an address; among them every character that draws
// nothing (a bidi override would show the rest in another order).
bool endsAddress(const QString& text, qsizetype at) {
    const QChar c = text[at];
    // ASCII draws something from the space on, save the delete control.
    if (c.unicode() < 0x80) {
        const char16_t u = c.unicode();
        return u <= 0x20 || u == 0x7f || u == u'<' || u == u'>' || u == u'"';
    }
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        code = QChar::surrogateToUcs4(c, text[at + 1]);
    return c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"') ||
           c.category() == QChar::Other_Control || Bidi::isInvisible(code);
}
}  // namespace

// Longer addresses are passed over unread: servers refuse request lines much
// past 8 kB, so such an address opens nothing, and reading it as a URL would
// cost more than the rest of a chat's scan.
constexpr qsizetype kLongestAddress = 8000;

QList<QUrl> detectLinks(const QString& text) {
    QList<QUrl> out;
    static const QLatin1StringView kHttps("https://"), kHttp("http://"), kWww("www.");
    static const QString kTrailing = QStringLiteral(".,;:!?'\")]}");
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Every prefix starts with an h or a w.
        const char16_t first = text[i].unicode() | 0x20;
        if (first != u'h' && first != u'w') {
            ++i;
            continue;
        }
        // An address starts at the beginning of a word.
        const bool boundary = i == 0 || !(text[i - 1].isLetterOrNumber() || text[i - 1] == QLatin1Char('.') ||
                                          text[i - 1] == QLatin1Char('/') || text[i - 1] == QLatin1Char('@'));
        qsizetype prefix = 0;
        bool bare = false;
        if (boundary) {
            if (startsWithAt(text, i, kHttps))
                prefix = kHttps.size();
            else if (startsWithAt(text, i, kHttp))
                prefix = kHttp.size();
            else if (startsWithAt(text, i, kWww)) {
                prefix = kWww.size();
                bare = true;
            }
        }
        if (prefix == 0) {
            ++i;
            continue;
        }
        qsizetype end = i + prefix;
        qsizetype open = 0, close = 0;
        for (; end < n && !endsAddress(text, end); ++end) {
            if (text[end] == QLatin1Char('('))
                ++open;
            else if (text[end] == QLatin1Char(')'))
                ++close;
        }
        const qsizetype next = end;
        // Closing punctuation after an address belongs to the sentence; a
        // closing bracket stays when the address opened one.
        while (end > i + prefix && kTrailing.contains(text[end - 1])) {
            if (text[end - 1] == QLatin1Char(')')) {
                if (open >= close)
                    break;
                --close;
            }
            --end;
        }
        if (end > i + prefix && end - i <= kLongestAddress) {
            const QString found = text.mid(i, end - i);
            const QUrl url(bare ? QStringLiteral("http://") + found : found, QUrl::StrictMode);
            // "www." needs a name after it with a dot of its own.
            const bool hostOk = url.isValid() && !url.host().isEmpty() &&
                                (!bare || url.host().indexOf(QLatin1Char('.'), kWww.size()) > 0);
            if (hostOk)
                out.append(url);
        }
        i = next;
    }
    return out;
}

Lists scan(const QList<Message>& messages) {
    Lists lists;
    // Two addresses are one link when they make the same URL (its components
    // compared, as its encoded form would be).
    QSet<QUrl> seenLinks;
    for (const Message& message : messages) {
        for (const MediaItem& item : message.media) {
            if (item.url == QLatin1String("uploading"))
                continue;
            if (item.type.startsWith(QLatin1String("image/"))) {
                if (const std::optional<QUrl> url = urlOf(item.url))
                    lists.photos.append(*url);
            } else {
                lists.files.append(item);
            }
        }
        if (message.text && !message.text->isEmpty()) {
            for (const QUrl& url : detectLinks(*message.text)) {
                if (seenLinks.contains(url))
                    continue;
                seenLinks.insert(url);
                lists.links.append(url);
            }
        }
    }
    std::reverse(lists.photos.begin(), lists.photos.end());
    std::reverse(lists.files.begin(), lists.files.end());
    std::reverse(lists.links.begin(), lists.links.end());
    return lists;
}

Lists loadMedia(const QList<ChatListItem>& chats, MessageStore& store, const QString& userId) {
    const std::optional<ChatListItem> chat = existingChat(chats, userId);
    if (!chat)
        return {};
    const std::optional<QList<Message>> messages = store.messagesOrNil(chat->id, kMessageLimit);
    return scan(messages.value_or(QList<Message>{}));
}

bool isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString sizeText(qint64 bytes, const QString& language) {
    QString text = MessageCell::fileSizeText(bytes);
    // The formatter writes a point before decimals and no group separators.
    const QString point = QLocale(language).decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

QString linkTitle(const QUrl& url) {
    const QString host = url.host();
    return host.isEmpty() ? url.toString() : host;
}

}  // namespace SharedMedia
