#pragma once
#include <QList>
#include <QStringList>

#include "chat_model/folderrecords.h"

// Helpers of the folder operations, which are members of ChatService.
namespace FolderOperations {
// The folders in the given order, positions 0, 1, ... by index in `ids` (an
// id without a folder leaves its index unused); folders the ids do not name
// follow in their previous order with the next positions. A repeated id
// counts once.
QList<ChatFolder> reordered(const QList<ChatFolder>& folders, const QStringList& ids);
// The folder's included chats with the chat added, or taken out when it is there.
QStringList toggled(const QStringList& includedChatIds, const QString& chatId);
}  // namespace FolderOperations
