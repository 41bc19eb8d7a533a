#pragma once
#include <QString>
#include <optional>

// What the chat service needs of the shell's notification and feedback
// managers. The service holds one of each (no-ops until the shell sets its
// own); tests record the calls with fakes.

// Local notifications of incoming messages.
class ChatNotifier {
public:
    virtual ~ChatNotifier() = default;
    // The chat whose conversation is open on screen, if any.
    virtual std::optional<QString> activeChatId() const = 0;
    // One local notification; the manager itself drops it when notifications
    // are off or not allowed, or when the chat is the open one.
    virtual void notifyMessage(const QString& chatId, const QString& title, const QString& body, bool silent) = 0;
};

// Sounds and haptics.
class ChatFeedback {
public:
    virtual ~ChatFeedback() = default;
    virtual void playDelivered() = 0;  // nothing when the tone is not available
    virtual void playIncoming() = 0;   // likewise
    virtual void impactSoft(double intensity) = 0;
    virtual void impactLight(double intensity) = 0;
};

// The defaults: do nothing.
class NullChatNotifier final : public ChatNotifier {
public:
    std::optional<QString> activeChatId() const override { return std::nullopt; }
    void notifyMessage(const QString&, const QString&, const QString&, bool) override {}
};
class NullChatFeedback final : public ChatFeedback {
public:
    void playDelivered() override {}
    void playIncoming() override {}
    void impactSoft(double) override {}
    void impactLight(double) override {}
};
