#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/json.h"

// A chat folder as the service keeps it. Every field but icon is required.
// Two folders are the same folder when their ids are equal.
struct ChatFolder {
    QString id;
    QString userId;
    QString title;
    std::optional<QString> icon;
    qint64 position = 0;
    bool includePrivate = false;
    bool includeGroups = false;
    bool excludeMuted = false;
    bool excludeRead = false;
    bool excludeArchived = false;
    QString createdAt;
    QString updatedAt;
    QStringList includedChatIds;
    QStringList excludedChatIds;
    QStringList pinnedChatIds;

    static std::optional<ChatFolder> fromJson(const Json::Value& value, QString* error = nullptr);
    static std::optional<QList<ChatFolder>> listFromJson(const Json::Value& value, QString* error = nullptr);
    // The service's form (snake_case keys), as the local cache keeps it;
    // fromJson reads it back.
    QJsonObject toJson() const;

    friend bool operator==(const ChatFolder& a, const ChatFolder& b) { return a.id == b.id; }
};
size_t qHash(const ChatFolder& folder, size_t seed = 0) noexcept;

// The create or update request of a folder: only the fields that are set
// travel, the title always.
struct ChatFolderInput {
    QString title;
    std::optional<QString> icon;
    std::optional<qint64> position;
    std::optional<bool> includePrivate;
    std::optional<bool> includeGroups;
    std::optional<bool> excludeMuted;
    std::optional<bool> excludeRead;
    std::optional<bool> excludeArchived;
    std::optional<QStringList> includedChatIds;
    std::optional<QStringList> excludedChatIds;
    std::optional<QStringList> pinnedChatIds;

    // The request body with snake_case keys; never holds a null.
    QJsonObject asDictionary() const;
    QJsonObject toJson() const { return asDictionary(); }
};
