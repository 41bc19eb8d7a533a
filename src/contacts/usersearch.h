#pragma once
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <QtQml/qqmlregistration.h>

#include "platform/keyedlistmodel.h"
#include "chat_service/chatservice.h"
#include "session/users.h"

// Found users as rows for QML, keyed by user id. `state` is a per-row mark
// that the owning sheet computes (contact, selected, adding, added...).
class UserListModel : public KeyedListModel<PublicUser> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its screen's view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,        // the user's display name
        UsernameRole,     // "" when none
        HasUsernameRole,  // a user name that is not empty
        AvatarRole,       // "<avatar>/80.jpg", or ""
        InitialRole,      // first character of the display name, upper-cased
        StateRole,        // the sheet's mark of the row
    };
    using StateOf = std::function<QString(const PublicUser&)>;

    explicit UserListModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows().size()); }

    void setRows(const QList<PublicUser>& rows) { replaceRows(rows); }
    void setStateOf(StateOf stateOf) { m_stateOf = std::move(stateOf); }
    // The marks changed (every row is told).
    void refreshStates() { touchAll(); }
    const PublicUser* user(const QString& userId) const;

signals:
    void countChanged();

protected:
    bool sameRow(const PublicUser& a, const PublicUser& b) const override { return a == b; }
    QString keyOf(const PublicUser& u) const override { return u.id; }
    void rowCountChanged() override { emit countChanged(); }

private:
    StateOf m_stateOf;
};

// The debounced user search of the contact sheets: every edit of `text`
// restarts a 0.3 s pause, after which the service is asked; only the answer
// for the text as it stands is applied, so a late answer never replaces a
// newer one. Each sheet sets its own rules: trimming and a minimum length
// (shorter texts clear the list at once, nothing is sent), a user dropped
// from every answer (the signed-in user) and users hidden while shown
// (members already in a group).
class UserSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its screen's view model")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(UserListModel* results READ results CONSTANT)
public:
    explicit UserSearch(QObject* parent = nullptr);

    void setChatService(ChatService* service) { m_chatService = service; }
    // Texts are trimmed of blanks before the length check and the request.
    void setTrimmed(bool trimmed) { m_trimmed = trimmed; }
    void setMinimumLength(int length) { m_minimumLength = length; }
    // This user is dropped from every answer (empty: only an empty id).
    void setExcludedUserId(const QString& userId) { m_excludedUserId = userId; }
    // These users are not shown; the rows follow a change at once.
    void setHiddenIds(const QSet<QString>& ids);

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool isSearching() const { return m_isSearching; }
    UserListModel* results() { return &m_results; }
    // The last answer as applied (before hiding).
    const QList<PublicUser>& answer() const { return m_answer; }
    const PublicUser* user(const QString& userId) const;

    // Stops the pending search and drops every answer still to come.
    Q_INVOKABLE void stop();

signals:
    void textChanged();
    void isSearchingChanged();
    // A request was sent for this text (tests).
    void searchStarted(const QString& query);

private:
    void fire();
    QCoro::Task<> run(quint64 generation, QString query);
    void setSearching(bool searching);
    void show();

    QPointer<ChatService> m_chatService;
    UserListModel m_results;
    QTimer m_debounce;
    QString m_text;
    QString m_query;
    quint64 m_generation = 0;
    bool m_isSearching = false;
    bool m_trimmed = false;
    int m_minimumLength = 0;
    QString m_excludedUserId;
    QSet<QString> m_hiddenIds;
    QList<PublicUser> m_answer;
};
