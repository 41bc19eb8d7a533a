// The message list's row menu and its actions, taps on bubbles and senders,
// links, and the retry sheet's texts.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"
#include "platform/l10n.h"

namespace {
// Decides what a row's menu offers and carries out the choice, and routes taps on bubbles, senders
// and links. A menu is built from the row's message and the chat's pin as they stand when it
// opens; the chosen action comes back with that same message and pin scope, so it does not depend
// on where the row is by then. Pins, deletions, retries and cancelled sends go to the service or
// its store, while replies, edits, forwards and profiles go to the screen's callbacks, which do
// nothing when unset. Signals hand retry sheets and outside links to the view.
QString l10n(const char* key) { return qtTrId(key); }

QVariantMap item(const QString& action, const QString& titleKey, const QString& symbol, bool destructive = false) {
    return {{QStringLiteral("action"), action},
            {QStringLiteral("title"), L10n::shared().localized(titleKey)},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("destructive"), destructive}};
}
}  // namespace

// The system locale's name is cut to its language, so "de_DE" becomes "de"; a language without a
// table falls back to "en". Each table is read once and kept for the life of the process. A key
// that is not in the table comes back unchanged.
QString ChatHistoryListController::systemLocaleText(const QString& key) {
    static QHash<QString, QHash<QString, QString>> tables;
    QString code = QLocale::system().name().left(2).toLower();
    if (!L10n::supportedLanguages().contains(code))
        code = QStringLiteral("en");
    if (!tables.contains(code)) {
        QHash<QString, QString> table;
        QFile file(QStringLiteral(":/i18n/%1.json").arg(code));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                table.insert(it.key(), it.value().toString());
        }
        // Stored even when the file could not be opened: the empty table then answers every key
        // with the key itself, and the file is not tried again.
        tables.insert(code, table);
    }
    return tables.value(code).value(key, key);
}

// ---- menu

MessageActions* ChatHistoryListController::menuFor(int r) {
    if (r < 0 || r >= int(m_messages.size()))
        return nullptr;
    // A copy, because the menu outlives this call and the row may be replaced or removed while it
    // is open.
    const Message m = m_messages.at(r);
    if (m.isDeleted())
        return nullptr;
    const bool isMine = m.senderId && *m.senderId == m_myId;
    const bool hasText = m.text && !m.text->isEmpty();
    const bool hasMedia = !m.media.isEmpty();
    // Messages the service has stored have positive ids; a send in flight has a negative one.
    // Actions that name a message to the service need a positive id.
    const bool isServer = m.id > 0;
    const bool isFailed = isMine && m.clientId && m_failedClientIds.contains(*m.clientId);

    std::optional<qint64> pinId;
    QString pinScope;
    bool rowFound = false;
    // The pin is read from the service's current chat list, not from the chat item this controller
    // holds. Without a service or a matching chat there is no pin, and the scope stays empty.
    if (m_service)
        for (const ChatListItem& c : m_service->chats())
            if (c.id == m_chatId) {
                rowFound = true;
                // The user's own pin hides the one for all. With own pin 7 and shared pin 9,
                // message 7 offers "unpin" with scope "me", while message 9 offers "pin".
                if (c.myPinnedMessageId) {
                    pinId = c.myPinnedMessageId;
                    pinScope = QStringLiteral("me");
                } else if (c.pinnedMessageId) {
                    pinId = c.pinnedMessageId;
                    pinScope = QStringLiteral("all");
                }
                break;
            }
    Q_UNUSED(rowFound);
    const bool isPinned = pinId && *pinId == m.id;

    QVariantList items;
    if (isFailed)
        items << item(QStringLiteral("retry"), QStringLiteral("retry"), QStringLiteral("arrow.clockwise"));
    if (isServer)
        items << item(QStringLiteral("reply"), QStringLiteral("reply"), QStringLiteral("arrowshape.turn.up.left"));
    if (hasText)
        items << item(QStringLiteral("copy"), QStringLiteral("copy"), QStringLiteral("doc.on.doc"));
    // Only text the user sent without attachments can be edited, and only once the service has it.
    if (isMine && isServer && hasText && !hasMedia)
        items << item(QStringLiteral("edit"), QStringLiteral("edit"), QStringLiteral("pencil"));
    if (isServer)
        items << item(QStringLiteral("forward"), QStringLiteral("forward"),
                      QStringLiteral("arrowshape.turn.up.right"));
    if (isServer && isPinned)
        items << item(QStringLiteral("unpin"), QStringLiteral("unpin"), QStringLiteral("pin.slash"));
    // "pin" itself is no action that performMenuAction knows; it only carries the two submenu
    // entries, which are.
    if (isServer && !isPinned) {
        QVariantMap pin = item(QStringLiteral("pin"), QStringLiteral("pin"), QStringLiteral("pin"));
        pin.insert(QStringLiteral("submenu"),
                   QVariantList{item(QStringLiteral("pin_for_me"), QStringLiteral("pin_for_me"), QStringLiteral("pin")),
                                item(QStringLiteral("pin_for_all"), QStringLiteral("pin_for_all"),
                                     QStringLiteral("pin.fill"))});
        items << pin;
    }
    // Offered for every message that has a menu, a send in flight included; for that one the
    // action cancels the send.
    QVariantList deletes{item(QStringLiteral("delete_for_me"), QStringLiteral("delete_for_me"),
                              QStringLiteral("trash"), true)};
    if (isMine && isServer)
        deletes << item(QStringLiteral("delete_for_everyone"), QStringLiteral("delete_for_everyone"),
                        QStringLiteral("trash.fill"), true);
    QVariantMap del = item(QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("trash"), true);
    del.insert(QStringLiteral("submenu"), deletes);
    items << del;

    return new MessageActions(this, m, items, pinScope);
}

bool ChatHistoryListController::showsMessage(qint64 id) const {
    const int r = rowOfId(id);
    return r >= 0 && !m_messages.at(r).isDeleted();
}

void ChatHistoryListController::performMenuAction(const Message& m, const QString& pinScope,
                                                  const QString& action) {
    const QString clientId = m.clientId.value_or(QString());
    if (action == QLatin1String("retry")) {
        retry(clientId);
    } else if (action == QLatin1String("reply")) {
        if (onReply)
            onReply(m);
    } else if (action == QLatin1String("copy")) {
        const QString text = m.text.value_or(QString());
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
        emit copied(text);
    } else if (action == QLatin1String("edit")) {
        if (onEdit)
            onEdit(m);
    } else if (action == QLatin1String("forward")) {
        if (onForward)
            onForward(m);
    } else if (action == QLatin1String("unpin")) {
        // Passing no message id takes the pin away. The scope has to be the one the pin was found
        // under when the menu opened; an empty one counts as "all".
        if (m_service)
            m_service->pinMessage(m_chatId, std::nullopt, pinScope.isEmpty() ? QStringLiteral("all") : pinScope);
    } else if (action == QLatin1String("pin_for_me") || action == QLatin1String("pin_for_all")) {
        if (m_service)
            m_service->pinMessage(m_chatId, m.id,
                                  action == QLatin1String("pin_for_me") ? QStringLiteral("me") : QStringLiteral("all"));
    } else if (action == QLatin1String("delete_for_me")) {
        // A stored message is hidden in the local store alone, and the preview is refreshed after
        // that so that it is worked out without the message. An unsent one has nothing to hide, so
        // its send is cancelled by client id.
        if (m.id > 0) {
            // The guarded pointer turns null if the service is destroyed during a call, so it is
            // tested again before the next one. The chat id is copied so that these steps read no
            // member of the controller once they have begun.
            QPointer<ChatService> service = m_service;
            const QString chatId = m_chatId;
            if (service) {
                service->store().hideMessage(m.id, chatId);
                if (service)
                    service->refreshChatPreview(chatId);
            }
        } else if (!clientId.isEmpty() && m_service) {
            m_service->cancelSend(clientId, m_chatId);
        }
    } else if (action == QLatin1String("delete_for_everyone")) {
        // The menu offers this under the same condition; it is checked again because the message
        // and the action are passed in by the caller.
        if (!(m.senderId && *m.senderId == m_myId && m.id > 0))
            return;
        // Offline nothing would reach the others: say so and change nothing.
        if (!m_service || !m_service->isConnected()) {
            if (onInfo)
                onInfo(l10n("delete_offline"));
            return;
        }
        QPointer<ChatService> service = m_service;
        const QString chatId = m_chatId;
        // The service is told first, then the local store, and the preview comes last so that it
        // sees the store after the deletion.
        service->deleteMessage(chatId, m.id);
        if (service)
            service->store().deleteMessage(m.id, chatId);
        if (service)
            service->refreshChatPreview(chatId);
    }
}

// An empty client id names no send, so nothing is asked of the service; performMenuAction passes
// one when the message has none.
void ChatHistoryListController::retry(const QString& clientId) {
    if (m_service && !clientId.isEmpty())
        m_service->retrySend(clientId, m_chatId);
}

void ChatHistoryListController::cancelSend(const QString& clientId) {
    if (m_service && !clientId.isEmpty())
        m_service->cancelSend(clientId, m_chatId);
}

// The order of the checks sets what a tap means: a failed send opens the retry sheet even when a
// link was hit, a link comes before the attachment, and a plain text bubble does nothing.
void ChatHistoryListController::bubbleTapped(int r, const QString& link) {
    if (r < 0 || r >= int(m_messages.size()))
        return;
    const MessageRow rw = row(r);
    if (rw.isFailed) {
        emit retrySheetRequested(rw.clientId);
        return;
    }
    if (!link.isEmpty()) {
        openLink(link);
        return;
    }
    // Elsewhere on an attachment's bubble: the file or the track.
    if (rw.kind == MessageRow::Kind::File)
        fileTapped(r);
    else if (rw.kind == MessageRow::Kind::Voice || rw.kind == MessageRow::Kind::Music)
        playAudio(r);
}

// Rows without a sender name or sender id do not react, so a tap opens a profile only where the
// row says whose it is.
void ChatHistoryListController::senderTapped(int r) {
    const MessageRow rw = row(r);
    if (rw.senderName && !rw.senderId.isEmpty() && onOpenProfile)
        onOpenProfile(rw.senderId);
}

// Profile links are handled here and never leave the application; a short list of other schemes
// goes to the view, and anything else is dropped without a message. The scheme is compared in
// lower case, so "HTTPS" works too.
void ChatHistoryListController::openLink(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("brelo-user")) {
        // The id is taken from the text itself: a URL's host is lower-cased.
        QString rest = address.mid(address.indexOf(QLatin1Char(':')) + 1);
        QString id;
        if (rest.startsWith(QLatin1String("//"))) {
            rest = rest.mid(2);
            id = rest.section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
            if (id.isEmpty())
                id = rest.section(QRegularExpression(QStringLiteral("[?#]")), 0, 0).remove(QLatin1Char('/'));
        } else {
            id = rest.section(QRegularExpression(QStringLiteral("[?#]")), 0, 0).remove(QLatin1Char('/'));
        }
        // Decoded only after the cutting, so an encoded slash or question mark stays part of the
        // id instead of ending it.
        id = QUrl::fromPercentEncoding(id.toUtf8());
        if (!id.isEmpty() && onOpenProfile)
            onOpenProfile(id);
        return;
    }
    static const QStringList system{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("tel"),
                                    QStringLiteral("mailto"), QStringLiteral("sms"), QStringLiteral("facetime"),
                                    QStringLiteral("facetime-audio")};
    if (system.contains(scheme))
        emit externalLinkRequested(address);
}
