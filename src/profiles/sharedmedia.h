#pragma once
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "chat_model/chatrecords.h"
#include "chat_model/messagerecords.h"

class MessageStore;

// What was exchanged in the private chat with one user, read from the local
// message cache only: photos, other attachments and the web links found in
// the texts. Each list comes out newest first.
namespace SharedMedia {

// How many cached messages one scan reads at most.
inline constexpr int kMessageLimit = 500;

struct Lists {
    QList<QUrl> photos;
    QList<MediaItem> files;
    QList<QUrl> links;
    bool isEmpty() const { return photos.isEmpty() && files.isEmpty() && links.isEmpty(); }
    bool operator==(const Lists&) const = default;
};

// The private chat with the user: the first row whose peer has that id.
std::optional<ChatListItem> existingChat(const QList<ChatListItem>& chats, const QString& userId);

// The lists of messages given oldest first: attachments still uploading are
// skipped, "image/" types are photos, every other attachment is a file, and
// a link met again keeps the place of its oldest occurrence.
Lists scan(const QList<Message>& messages);

// The scan over the cached messages of the private chat with `userId`
// (empty lists when there is no such chat or the cache cannot be read).
Lists loadMedia(const QList<ChatListItem>& chats, MessageStore& store, const QString& userId);

// Web addresses in a text, in text order: "http://", "https://" and
// "www." (opened as http), of at most 8,000 characters. One pass over the
// text.
QList<QUrl> detectLinks(const QString& text);

// Only web addresses are handed to the desktop: a message's author writes
// them, and the desktop would also run local files and other schemes.
bool isOpenable(const QUrl& url);

// "340 bytes", "12 KB", "1,5 MB" (decimal units) in the number format of
// the given interface language.
QString sizeText(qint64 bytes, const QString& language);

// The title of a link row: its host, else the whole address.
QString linkTitle(const QUrl& url);

}  // namespace SharedMedia
