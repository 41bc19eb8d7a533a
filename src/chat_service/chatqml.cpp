/*
 * Gives QML one ChatEngine for the whole process, created on first use, and announces its service
 * only when the pointer changes.
 */
#include "chat_service/chatqml.h"

#include "platform/platformqml.h"

ChatEngine& ChatEngine::shared() {
    static ChatEngine* instance = new ChatEngine;
    return *instance;
}

void ChatEngine::setService(ChatService* service) {
    if (m_service == service)
        return;
    m_service = service;
    emit serviceChanged();
}

ChatEngine* ChatEngineForeign::create(QQmlEngine*, QJSEngine*) {
    return PlatformQml::keepOwned(&ChatEngine::shared());
}
