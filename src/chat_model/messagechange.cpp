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
    info.insert(storedKey, QVariant::fromValue(stored));
    info.insert(removedKey, QVariant::fromValue(removed));
    info.insert(replacedKey, QVariant::fromValue(replaced));
    if (page)
        info.insert(pageKey, true);
    if (readMarks)
        info.insert(readMarksKey, true);
    if (carriesMessages)
        info.insert(messagesKey, QVariant::fromValue(messages));
    if (!failed.isEmpty())
        info.insert(failedKey, failed);
    if (!cleared.isEmpty())
        info.insert(clearedKey, cleared);
    return info;
}

MessageChange MessageChange::fromUserInfo(const QVariantMap& info) {
    MessageChange c;
    c.described = info.contains(storedKey) || info.contains(removedKey) || info.contains(replacedKey) ||
                  info.contains(readMarksKey);
    c.stored = ids(info.value(storedKey));
    c.removed = ids(info.value(removedKey));
    c.replaced = ids(info.value(replacedKey));
    if (c.replaced.size() % 2)
        c.replaced.removeLast();
    c.page = info.value(pageKey).toBool();
    c.readMarks = info.value(readMarksKey).toBool();
    const QVariant messages = info.value(messagesKey);
    c.carriesMessages = messages.metaType() == QMetaType::fromType<QList<Message>>();
    if (c.carriesMessages)
        c.messages = messages.value<QList<Message>>();
    c.failed = info.value(failedKey).toStringList();
    c.cleared = info.value(clearedKey).toStringList();
    return c;
}
