#pragma once
#include <QPointer>

#include "chat_service/chathooks.h"
#include "conversation/livechatviewmodel.h"

class FeedbackManager;
class NotificationManager;

// The chat service's notification and feedback hooks, served by the shell's
// managers. Without a manager of their own they use the shared ones (the
// feedback manager then makes its tones at the first call).
class ShellChatNotifier final : public ChatNotifier {
public:
    explicit ShellChatNotifier(NotificationManager* manager = nullptr);
    std::optional<QString> activeChatId() const override;
    void notifyMessage(const QString& chatId, const QString& title, const QString& body, bool silent) override;

private:
    NotificationManager& manager() const;
    QPointer<NotificationManager> m_manager;
    bool m_own = false;
};

class ShellChatFeedback final : public ChatFeedback {
public:
    explicit ShellChatFeedback(FeedbackManager* manager = nullptr);
    void playDelivered() override;
    void playIncoming() override;
    void impactSoft(double intensity) override;
    void impactLight(double intensity) override;

private:
    FeedbackManager* manager() const;
    QPointer<FeedbackManager> m_manager;
    bool m_own = false;
};

// What the conversation screen reads and writes of the notification manager
// (the open chat, closing a chat's delivered notifications).
class ShellConversationNotifications final : public ConversationNotifications {
public:
    std::optional<QString> activeChatId() const override;
    void setActiveChatId(const std::optional<QString>& chatId) override;
    void clearNotifications(const QString& chatId) override;
};

namespace ShellChatHooks {
// Process-wide hooks over the shared managers, for ChatService::setNotifier
// and ChatService::setFeedback.
ShellChatNotifier& notifier();
ShellChatFeedback& feedback();
// For LiveChatViewModel::setNotifications.
ShellConversationNotifications& conversationNotifications();
}  // namespace ShellChatHooks
