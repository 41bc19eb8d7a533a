/*
 * Ties one open menu to the list it came from: offered actions go to the list with the stored
 * message, while the list's change signals lead to recheck(), which ends the menu's use for good
 * once the message is no longer shown.
 */
#include "conversation/messageactions.h"

#include <utility>

#include "conversation/chathistorylistcontroller.h"

MessageActions::MessageActions(ChatHistoryListController* list, Message message, QVariantList items,
                               QString pinScope, QObject* parent)
    : QObject(parent), m_list(list), m_message(std::move(message)), m_items(std::move(items)),
      m_pinScope(std::move(pinScope)) {
    if (!list)
        return;
    // Rows go on removals and resets; a message deleted in place changes its row.
    connect(list, &QAbstractItemModel::rowsRemoved, this, &MessageActions::recheck);
    connect(list, &QAbstractItemModel::modelReset, this, &MessageActions::recheck);
    connect(list, &QAbstractItemModel::dataChanged, this, &MessageActions::recheck);
    // The QPointer is already null when destroyed is emitted, so recheck() reports the message
    // gone without calling the list.
    connect(list, &QObject::destroyed, this, &MessageActions::recheck);
}

bool MessageActions::offers(const QString& action) const {
    for (const QVariant& v : m_items) {
        const QVariantMap entry = v.toMap();
        // An entry with a submenu can't be performed itself; only its sub-items count.
        if (entry.value(QStringLiteral("action")).toString() == action && !entry.contains(QStringLiteral("submenu")))
            return true;
        for (const QVariant& sub : entry.value(QStringLiteral("submenu")).toList())
            if (sub.toMap().value(QStringLiteral("action")).toString() == action)
                return true;
    }
    return false;
}

void MessageActions::perform(const QString& action) {
    if (!m_shown || !m_list || !offers(action))
        return;
    m_list->performMenuAction(m_message, m_pinScope, action);
}

void MessageActions::recheck() {
    if (!m_shown)
        return;
    if (m_list && m_list->showsMessage(m_message.id))
        return;
    // Cleared before the signal, so handlers read false and a nested recheck() can't emit twice.
    m_shown = false;
    emit gone();
}
