/*
 * Finds one chat by its id in the service's lists and derives the texts and picture address of a
 * preview card from it. A new id or service, or a change in either list, runs lookUp(), which
 * passes the result to setChat(); the getters compute from the row and user id stored there, and
 * changed() announces them together.
 */
#include "folders/chatpreviewcardmodel.h"

#include "chat_service/chatservice.h"
#include "folders/foldertext.h"
#include "folders/keyedrowsmodel.h"
#include "platform/bidi.h"

ChatPreviewCardModel::ChatPreviewCardModel(QObject* parent) : QObject(parent) {}

void ChatPreviewCardModel::setChatService(ChatService* service) {
    if (m_chat == service)
        return;
    if (m_chat) {
        m_chat->chatsModel()->disconnect(this);
        m_chat->archivedChatsModel()->disconnect(this);
    }
    m_chat = service;
    if (m_chat) {
        followRows(m_chat->chatsModel(), this, [this] { lookUp(); });
        followRows(m_chat->archivedChatsModel(), this, [this] { lookUp(); });
    }
    lookUp();
}

void ChatPreviewCardModel::setChatId(const QString& id) {
    m_chatId = id;
    lookUp();
}

void ChatPreviewCardModel::lookUp() {
    // The stored row is left as it is here, so a row given directly through setChat() stays while
    // no id is set. With an id and a service, the next lookup replaces it.
    if (!m_chat || m_chatId.isEmpty())
        return;
    std::optional<ChatListItem> row;
    for (const QList<ChatListItem>* list : {&m_chat->chats(), &m_chat->archivedChats()}) {
        for (const ChatListItem& c : *list)
            if (c.id == m_chatId) {
                row = c;
                break;
            }
        // The inner break leaves one list only; this one skips the archive once the chat list has
        // a match.
        if (row)
            break;
    }
    // An id found in neither list passes on an empty row, which blanks the title and preview.
    setChat(row, m_chat->currentUserId().value_or(QString()));
}

void ChatPreviewCardModel::setChat(const std::optional<ChatListItem>& chat, const QString& currentUserId) {
    m_row = chat;
    m_currentUserId = currentUserId;
    emit changed();
}

QString ChatPreviewCardModel::title() const {
    return m_row ? Bidi::isolate(m_row->displayName(m_currentUserId)) : QString();
}

QString ChatPreviewCardModel::initial() const {
    // Works on the plain name, without the isolation that title() adds.
    return Bidi::initial(m_row ? m_row->displayName(m_currentUserId) : QString());
}

QUrl ChatPreviewCardModel::avatarUrl() const {
    if (!m_row || !m_row->otherUser || !m_row->otherUser->avatarUrl)
        return {};
    // An empty stored address becomes "/80.jpg", which parses but has no scheme; the relative test
    // below turns it into an empty result.
    const QUrl url(*m_row->otherUser->avatarUrl + QStringLiteral("/80.jpg"), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return {};
    return url;
}

bool ChatPreviewCardModel::showsOnline() const { return m_row && m_row->otherUser && m_row->otherUser->isOnline; }

QString ChatPreviewCardModel::onlineText() const { return FolderText::systemLocalized(QStringLiteral("online")); }

QString ChatPreviewCardModel::preview() const { return m_row ? m_row->lastMessagePreview.value_or(QString()) : QString(); }
