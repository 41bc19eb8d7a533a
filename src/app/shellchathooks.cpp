/*
 * Forwards the chat code's notification, sound and haptic calls to a manager picked at call time:
 * the one given at construction, or the shared one when none was given. A given manager is held
 * weakly, and once it is destroyed the calls do nothing instead of moving to the shared one.
 * ShellConversationNotifications takes no manager and goes straight to the shared one, the same
 * one the default notifier reads the open chat from.
 */
#include "app/shellchathooks.h"

#include "app/feedbackmanager.h"
#include "app/notificationmanager.h"

// m_own records that a manager was given, because the weak pointer alone is null both when none
// was given and when it has since been destroyed.
ShellChatNotifier::ShellChatNotifier(NotificationManager* manager) : m_manager(manager), m_own(manager) {}

// Dereferences without a check, so callers first return when m_own is set and the manager is gone.
NotificationManager& ShellChatNotifier::manager() const {
    return m_own ? *m_manager : NotificationManager::shared();
}

std::optional<QString> ShellChatNotifier::activeChatId() const {
    if (m_own && !m_manager)
        return std::nullopt;
    return manager().activeChatId();
}

void ShellChatNotifier::notifyMessage(const QString& chatId, const QString& title, const QString& body, bool silent) {
    if (m_own && !m_manager)
        return;
    manager().notifyMessage(chatId, title, body, silent);
}

ShellChatFeedback::ShellChatFeedback(FeedbackManager* manager) : m_manager(manager), m_own(manager) {}

FeedbackManager* ShellChatFeedback::manager() const {
    return m_own ? m_manager.data() : &FeedbackManager::shared();
}

void ShellChatFeedback::playDelivered() {
    if (FeedbackManager* m = manager())
        m->playSound(m->deliveredSound());
}

void ShellChatFeedback::playIncoming() {
    if (FeedbackManager* m = manager())
        m->playSound(m->incomingSound());
}

void ShellChatFeedback::impactSoft(double intensity) {
    if (FeedbackManager* m = manager())
        m->impactSoft().impactOccurred(intensity);
}

void ShellChatFeedback::impactLight(double intensity) {
    if (FeedbackManager* m = manager())
        m->impactLight().impactOccurred(intensity);
}

std::optional<QString> ShellConversationNotifications::activeChatId() const {
    return NotificationManager::shared().activeChatId();
}

void ShellConversationNotifications::setActiveChatId(const std::optional<QString>& chatId) {
    NotificationManager::shared().setActiveChatId(chatId);
}

void ShellConversationNotifications::clearNotifications(const QString& chatId) {
    NotificationManager::shared().clearNotifications(chatId);
}

namespace ShellChatHooks {
ShellChatNotifier& notifier() {
    // Made on the first call and never deleted, so the reference stays usable while statics are
    // destroyed at exit.
    static ShellChatNotifier* hooks = new ShellChatNotifier;
    return *hooks;
}
ShellConversationNotifications& conversationNotifications() {
    static ShellConversationNotifications* hooks = new ShellConversationNotifications;
    return *hooks;
}
ShellChatFeedback& feedback() {
    static ShellChatFeedback* hooks = new ShellChatFeedback;
    return *hooks;
}
}  // namespace ShellChatHooks
