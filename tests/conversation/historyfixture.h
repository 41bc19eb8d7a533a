#pragma once
#include <QList>
#include <QString>

#include "chat_model/messagerecords.h"

// Messages of one chat for the message list's tests: ids double as minutes
// of their creation time, so order by id is order by time.
namespace HistoryFixture {
inline const QString kChat = QStringLiteral("c1");

inline Message msg(qint64 id, const QString& sender, const QString& text = QStringLiteral("hi")) {
    Message m;
    m.id = id;
    m.chatId = kChat;
    m.senderId = sender;
    m.text = text;
    m.createdAt = QStringLiteral("2024-05-01T10:%1:00Z").arg(id % 60, 2, 10, QLatin1Char('0'));
    return m;
}

inline QList<Message> range(qint64 from, qint64 to, const QString& sender = QStringLiteral("peer")) {
    QList<Message> out;
    for (qint64 id = from; id <= to; ++id)
        out << msg(id, sender);
    return out;
}
}  // namespace HistoryFixture
