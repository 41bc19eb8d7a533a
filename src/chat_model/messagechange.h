#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "chat_model/messagerecords.h"

// What one "MessageStoreMessagesDidChange" says besides its "chatId", so an
// open list applies the change itself instead of reading the chat again:
//  - "stored": ids written, new or changed in place (their failed mark too);
//  - "removed": ids the chat no longer holds;
//  - "replaced": optimistic ids and the stored ids that took their place,
//    as pairs one after the other;
//  - "page": the stored ids are a page of older messages;
//  - "readMarks": only the read positions of the chat changed;
//  - "messages": the stored messages as the chat now shows them (the stored
//    ids and the stored side of "replaced", less deleted and hidden ones),
//    so a list need not read them back;
//  - "failed", "cleared": client ids whose send is now marked failed, or not.
// A notice without any of these keys only says that the chat changed.
struct MessageChange {
    static const QString storedKey;
    static const QString removedKey;
    static const QString replacedKey;
    static const QString pageKey;
    static const QString readMarksKey;
    static const QString messagesKey;
    static const QString failedKey;
    static const QString clearedKey;

    QList<qint64> stored;
    QList<qint64> removed;
    QList<qint64> replaced;  // old, new, old, new ...
    bool page = false;
    bool readMarks = false;
    QList<Message> messages;
    bool carriesMessages = false;
    QStringList failed;
    QStringList cleared;
    // False for a notice that did not say what changed.
    bool described = false;

    bool isEmpty() const { return stored.isEmpty() && removed.isEmpty() && replaced.isEmpty() && !readMarks; }
    QVariantMap userInfo(const QString& chatId) const;
    static MessageChange fromUserInfo(const QVariantMap& info);
};
