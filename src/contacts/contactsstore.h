#pragma once
#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "contacts/contact.h"
#include "platform/keyedlistmodel.h"

// The contact list as rows for QML, keyed by user id: changes arrive as row
// insertions, removals, moves and data changes, never as a reset.
class ContactListModel : public KeyedListModel<Contact> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its screen's view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,        // the custom name, else the user's display name
        UsernameRole,     // "" when the user has none
        HasUsernameRole,  // the user has a user name that is not empty
        AvatarRole,       // "<avatar>/80.jpg", or "" for the letter placeholder
        InitialRole,      // the avatar's letter, of the name shown (Bidi::initial)
        CustomNameRole,   // "" when none
    };
    explicit ContactListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows().size()); }
    void setRows(const QList<Contact>& rows) { replaceRows(rows); }

signals:
    void countChanged();

protected:
    bool sameRow(const Contact& a, const Contact& b) const override { return a == b; }
    QString keyOf(const Contact& c) const override { return c.user.id; }
    void rowCountChanged() override { emit countChanged(); }
};

// The signed-in account's contact list: kept in memory, stored per account in
// the user defaults ("brelo_contacts_" + the active account id, "default"
// without one) and reconciled with the service's "/api/contacts".
//
// Every edit is applied locally and saved first; its request follows in the
// background. An edit whose request fails stays pending for its account
// (beside the document) and is sent again before the next sync, whose list
// it is laid over, as is every edit made while a sync runs. A sync belongs to
// the account that started it: after a switch or sign-out it is dropped.
// Syncs run one at a time; one asked for meanwhile runs once afterwards.
// Main thread only.
class ContactsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(ContactListModel* contacts READ model CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY contactsChanged)
public:
    // The application's store, created on first use: it follows account
    // switches and sign-outs and answers the records' custom-name questions.
    // Whoever starts a session calls load() and syncFromServer().
    static ContactsStore& shared();

    // A bare store (tests): empty, nothing observed until asked.
    explicit ContactsStore(QObject* parent = nullptr);
    ~ContactsStore() override;

    // Reload and sync on an account switch; empty and delete the leaving
    // account's list on sign-out.
    void observeAccounts();
    // Makes this store the source of ContactNames.
    void installAsContactNames();

    const QList<Contact>& contacts() const { return m_model.rows(); }
    ContactListModel* model() { return &m_model; }
    int count() const { return m_model.count(); }

    Q_INVOKABLE void load();
    Q_INVOKABLE bool contains(const QString& userId) const;
    std::optional<QString> customName(const QString& userId) const;
    const Contact* contact(const QString& userId) const;

    void add(const PublicUser& user, const std::optional<QString>& name);
    void rename(const QString& userId, const std::optional<QString>& name);
    Q_INVOKABLE void remove(const QString& userId);
    Q_INVOKABLE void syncFromServer();

    bool isSyncing() const { return m_syncRunning; }
    // The pending edits of the active account, oldest first.
    QList<ContactEdit> pendingEdits() const;

    static QString activeAccountKey();                 // the active account id or "default"
    static QString documentKey(const QString& account); // "brelo_contacts_" + account
    static QString editsKey(const QString& account);    // the pending edits beside it

signals:
    void contactsChanged();
    // A sync ended: it applied a list, or gave up after three attempts.
    void syncFinished(bool applied);
    // A sync stopped because its account was switched away or signed out.
    void syncDropped();

private:
    void setContacts(const QList<Contact>& contacts);
    void save(const QString& account);
    void record(ContactEdit edit);
    void forgetEdit(const QString& account, qint64 seq);
    QList<ContactEdit> editsOf(const QString& account) const;
    void storeEdits(const QString& account, const QList<ContactEdit>& edits);
    QList<ContactEdit> overlay() const;
    void accountChanged();
    bool current(quint64 generation, const QString& account) const;

    QCoro::Task<bool> send(ContactEdit edit, QString account);
    QCoro::Task<> runSync(quint64 syncId, quint64 generation, QString account);

    ContactListModel m_model;
    QHash<QString, qsizetype> m_index;  // user id -> row
    // user id -> custom name, trimmed (named contacts only). Asked for every
    // private row whenever the chat list is drawn: an open-addressing table
    // looked up by the id as it stands, without copying it into a key. Its
    // slots are 8 bytes each (the upper half of the id's hash and the entry's
    // index + 1; 0 is free) and the entries sit apart, so that a probe reads
    // little memory and an id is compared only when its hash matches.
    class NameTable {
    public:
        void insert(const QString& id, const QString& name);
        const QString* find(QStringView id) const;
        void reserve(qsizetype count);

    private:
        struct Entry {
            QString id;
            QString name;
        };
        static size_t hashOf(QStringView id);
        qsizetype indexOf(QStringView id) const;
        void place(size_t hash, qsizetype entry);
        QList<quint64> m_slots;
        QList<Entry> m_entries;
    };
    NameTable m_names;
    quint64 m_generation = 0;           // bumped by account switches and sign-outs
    quint64 m_syncId = 0;
    bool m_syncRunning = false;
    bool m_syncAgain = false;
    QList<ContactEdit> m_editsDuringSync;
    qint64 m_seq = 0;
    bool m_observing = false;
    bool m_providesNames = false;
};
