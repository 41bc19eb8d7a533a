#pragma once
#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "chat_model/chatrecords.h"
#include "chat_model/messagerecords.h"

// What the list knows when it builds a row.
struct RowContext {
    QString chatId;
    QString myId;
    std::optional<ChatListItem> chat;
    const QHash<qint64, Message>* messagesById = nullptr;
    // The list's own lookup of a shown message (before messagesById); null: none.
    std::function<const Message*(qint64)> findMessage;
    QSet<QString> failedClientIds;
    QHash<QString, QString> memberNames;
    QHash<QString, QString> memberAvatars;
    // The group's read position; 0 while the chat service is gone.
    qint64 groupReadUpTo = 0;
    // Whether photo bytes of a send in flight are known for a client id.
    std::function<bool(const QString&)> hasLocalImage;
    QColor accent;
    double fontSize = 16;
    double cornerRadius = 16;
};

// Every value one bubble shows, derived from its message alone (and the
// quoted message of a reply).
struct MessageRow {
    enum class Status { None, Sending, Delivered, Read, Failed };
    enum class Kind { Text, Voice, Music, File };

    qint64 messageId = 0;
    QString clientId;
    QString senderId;
    bool isMine = false;
    bool isDeleted = false;
    bool isDelivered = false;
    bool isRead = false;
    bool isFailed = false;
    Status status = Status::None;  // shown only on own messages
    Kind kind = Kind::Text;

    QString text;  // plain text of the bubble (caption for files)
    QString time;
    std::optional<QString> senderName;
    // Who wrote an incoming message, as the chat names them (also where no
    // name is shown above the bubble); empty for own messages and unknown senders.
    QString author;
    QColor senderColor;  // invalid: none
    bool showAvatar = false;
    QString avatarName;
    QString avatarUrl;  // the picture's address, "/80.jpg" included; empty: letter only
    QColor avatarAccent;

    std::optional<QString> replySender;
    std::optional<QString> replySnippet;
    std::optional<QString> forwardedFrom;
    std::optional<QString> forwardedFromId;

    bool hasLocalImage = false;
    QStringList imageUrls;
    bool isUploading = false;
    bool hasMedia = false;
    double mediaWidth = 0;
    double mediaHeight = 0;
    int urlCount = 0;

    QString fileName;
    std::optional<QString> fileSizeText;
    QString fileIconSymbol = QStringLiteral("doc.fill");
    QString fileUrl;
    bool fileUploading = false;

    QString voiceUrl;
    double voiceDuration = 0;
    bool voiceUploading = false;
    QString musicUrl;
    double musicDuration = 0;
    QString musicTitle;
    bool musicUploading = false;

    // The text reads right to left: its last line ends on the left, where
    // the time and the mark then stand.
    bool rightToLeft = false;
    // The label as rich text (empty: no label).
    QString label;
    QColor bubbleColor;
};

namespace MessageRowBuilder {
MessageRow build(const Message& message, const RowContext& context);
// The label of a row; `hasMedia` tells whether the bubble shows images.
QString label(const MessageRow& row, const QColor& accent);
QString statusName(MessageRow::Status status);
QString kindName(MessageRow::Kind kind);
// What a screen reader says of a row, in the interface's language: who wrote
// it ("You" for own messages) and what it holds; then its time and, for own
// messages, how far it got (sending, sent, read, not sent).
QString spokenName(const MessageRow& row);
QString spokenDescription(const MessageRow& row);
}  // namespace MessageRowBuilder
