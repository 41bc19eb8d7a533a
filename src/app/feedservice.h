#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/messagerecords.h"

class APIClient;

// One post of the feed. Its JSON form uses the field names as keys.
struct Post {
    QString id;
    std::optional<QString> authorId;
    QString authorName;
    std::optional<QString> authorUsername;
    std::optional<QString> authorAvatarUrl;
    QString text;
    QList<MediaItem> media;
    std::optional<QString> editedAt;
    QString createdAt;
    qint64 likes = 0;
    bool likedByMe = false;

    // Strict: a missing required key, or a present value of another type,
    // fails the record; a null optional counts as absent.
    static std::optional<Post> fromJson(const Json::Value& value, QString* error = nullptr);
    // Absent optional fields are left out.
    QJsonObject toJson() const;

    friend bool operator==(const Post&, const Post&) = default;
};

// The store of a feed of posts that no screen shows yet: its state starts
// empty and nothing changes it. One instance, created by the application.
class FeedService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(int postCount READ postCount NOTIFY postsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isCreating READ isCreating NOTIFY isCreatingChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
public:
    explicit FeedService(QObject* parent = nullptr);

    const QList<Post>& posts() const { return m_posts; }
    int postCount() const { return int(m_posts.size()); }
    bool isLoading() const { return m_isLoading; }
    bool isCreating() const { return m_isCreating; }
    bool hasMore() const { return m_hasMore; }
    int pageSize() const { return m_pageSize; }

signals:
    void postsChanged();
    void isLoadingChanged();
    void isCreatingChanged();
    void hasMoreChanged();

private:
    QList<Post> m_posts;
    bool m_isLoading = false;
    bool m_isCreating = false;
    bool m_hasMore = true;
    APIClient* m_api = nullptr;
    int m_pageSize = 50;
};
