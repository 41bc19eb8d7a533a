#pragma once
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

#include "chat_service/chatservice.h"

// Chat operations as the chat list and the archive run them: what the service
// refuses is followed by one refetch of the chat list and the archive, so the
// chat shows where it really is.
namespace ChatListActions {
using Call = std::function<QCoro::Task<bool>(ChatService&, const QString& chatId)>;

// One call per id, all under way before the first answer; waits for all.
QCoro::Task<> runTogether(QPointer<ChatService> service, QSet<QString> ids, Call call);
// One call on one chat.
QCoro::Task<> runOne(QPointer<ChatService> service, QString chatId, Call call);
QCoro::Task<> refetchLists(QPointer<ChatService> service);
}  // namespace ChatListActions
