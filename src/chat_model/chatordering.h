#pragma once
#include <QList>
#include <QString>

#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"

// The fixed orders of the chat list, the archive and the folders, and the
// folder filter. Times are compared as strings (code-point order); every sort
// is stable.
namespace ChatOrdering {

// Code-point order of two texts (a prefix is the smaller); <0, 0, >0.
int compareCodePoints(const QString& a, const QString& b);

// Pinned rows first (most recently pinned at the top), then the others by
// their last message time, else creation time, newest first.
void sortChatList(QList<ChatListItem>& chats);
// Most recently archived first; rows without an archive time last.
void sortArchive(QList<ChatListItem>& chats);
// Ascending position.
void sortFolders(QList<ChatFolder>& folders);

// The rows of `chats` (taken in their order) that the folder shows, in the
// folder's own order: its pinned chats in the order of its list, then the
// others by activity, newest first.
QList<ChatListItem> chatsMatching(const QList<ChatListItem>& chats, const ChatFolder& folder);

}  // namespace ChatOrdering
