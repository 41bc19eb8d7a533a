/*
 * Packs a message change into the variant map of a notice and unpacks it again. userInfo writes
 * the id lists every time and the other entries only when they apply; fromUserInfo starts from an
 * empty change and fills in what it finds, so a missing key leaves its default. The described flag
 * is not sent but worked out from the keys present.
 */
#include "chat_model/messagechange.h"

#include <QVariant>

const QString MessageChange::storedKey = QStringLiteral("stored");
const QString MessageChange::removedKey = QStringLiteral("removed");
const QString MessageChange::replacedKey = QStringLiteral("replaced");
const QString MessageChange::pageKey = QStringLiteral("page");
const QString MessageChange::readMarksKey = QStringLiteral("readMarks");
const QString MessageChange::messagesKey = QStringLiteral("messages");
const QString MessageChange::failedKey = QStringLiteral("failed");
const QString MessageChange::clearedKey = QStringLiteral("cleared");

namespace {
// Takes the typed list as it is, or converts a general list item by item. An item that is no
// number becomes 0, and a value that cannot become a list gives no ids.
QList<qint64> ids(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QList<qint64>>())
        return value.value<QList<qint64>>();
    QList<qint64> out;
    for (const QVariant& v : value.toList())
        out << v.toLongLong();
    return out;
}
}  // namespace

QVariantMap MessageChange::userInfo(const QString& chatId) const {
    QVariantMap info{{QStringLiteral("chatId"), chatId}};
    // These three go in even when empty, so whatever userInfo builds is read back as described.
    info.insert(storedKey, QVariant::fromValue(stored));
    info.insert(removedKey, QVariant::fromValue(removed));
    info.insert(replacedKey, QVariant::fromValue(replaced));
    if (page)
        info.insert(pageKey, true);
    if (readMarks)
        info.insert(readMarksKey, true);
    // The flag decides, not the list's size: an empty list still says that none of the stored
    // messages is to be shown.
    if (carriesMessages)
        info.insert(messagesKey, QVariant::fromValue(messages));
    if (!failed.isEmpty())
        info.insert(failedKey, failed);
    if (!cleared.isEmpty())
        info.insert(clearedKey, cleared);
    return info;
}

// Keys it does not know, "chatId" among them, are passed over.
MessageChange MessageChange::fromUserInfo(const QVariantMap& info) {
    // One walk over the notice: it has a handful of entries, and an open list
    // reads every notice of its chat.
    MessageChange c;
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == storedKey) {
            c.described = true;
            c.stored = ids(value);
        } else if (key == removedKey) {
            c.described = true;
            c.removed = ids(value);
        } else if (key == replacedKey) {
            c.described = true;
            c.replaced = ids(value);
            // Readers walk this list in pairs, so an id without a partner is dropped: 7, 41, 8
            // becomes 7, 41.
            if (c.replaced.size() % 2)
                c.replaced.removeLast();
        } else if (key == readMarksKey) {
            c.described = true;
            c.readMarks = value.toBool();
        } else if (key == pageKey) {
            // This key and the ones below do not set described; a notice with only these still
            // counts as not saying what changed.
            c.page = value.toBool();
        } else if (key == messagesKey) {
            // Any other type leaves the flag false and the list empty, so a reader can tell that
            // from an empty list that was sent.
            c.carriesMessages = value.metaType() == QMetaType::fromType<QList<Message>>();
            if (c.carriesMessages)
                c.messages = value.value<QList<Message>>();
        } else if (key == failedKey) {
            c.failed = value.toStringList();
        } else if (key == clearedKey) {
            c.cleared = value.toStringList();
        }
    }
    return c;
}
