/*
 * Runs service calls side by side, waits for their answers, and reloads the lists once if an
 * answer was false.
 */
#include "chat_list/chatlistactions.h"

#include <vector>

namespace ChatListActions {
QCoro::Task<> runTogether(QPointer<ChatService> service, QSet<QString> ids, Call call) {
    if (!service)
        co_return;
    std::vector<QCoro::Task<bool>> calls;
    for (const QString& id : ids)
        calls.push_back(call(*service, id));
    bool refused = false;
    // Awaiting in turn delays no call: QCoro tasks start when created.
    for (auto& running : calls)
        refused |= !(co_await running);
    if (refused) {
        auto refetch = refetchLists(service);
        co_await refetch;
    }
}

QCoro::Task<> runOne(QPointer<ChatService> service, QString chatId, Call call) {
    auto together = runTogether(service, {chatId}, std::move(call));
    co_await together;
}

QCoro::Task<> refetchLists(QPointer<ChatService> service) {
    if (!service)
        co_return;
    auto chats = service->fetchChats();
    co_await chats;
    // The service may have been destroyed while the first fetch was suspended, so the pointer is
    // tested again.
    if (!service)
        co_return;
    auto archived = service->fetchArchivedChats();
    co_await archived;
}
}  // namespace ChatListActions
