#pragma once
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// A Secret Service of the test's own (tests/support/slowkeyring.py) on a
// session bus the test started: it holds the items it is given, unlocked,
// and answers each search only after a delay, as a keyring behind its unlock
// prompt does. With `refuseStores` it has no default collection and the
// prompt to create one is dismissed, so it stores nothing. With
// `unlockAnswers` its collection is the default one and starts locked (a
// search finds nothing in it), and the user answers each prompt to unlock it
// with the next of those answers ("accept" or "dismiss"; the last one stands
// for the rest). From start() on, this process's secret store asks it.
//
// GLib keeps the first session bus it connects to for the whole process: the
// bus must be this one before anything reads a secret through libsecret.
class SlowKeyring {
public:
    struct Event {
        bool answer = false;  // else a search or a refusal
        bool refusal = false; // a store refused (its prompt dismissed)
        bool unlock = false;  // a prompt to unlock, answered `account` ("accept" or "dismiss")
        QString account;
        bool found = false;   // answers only
        double time = 0;      // seconds since 1970
    };

    explicit SlowKeyring(const QString& busAddress);
    ~SlowKeyring();
    // (Re)starts the service with these items ({account attribute: secret})
    // and a fresh log; the secret store forgets what it knew.
    bool start(const QHash<QString, QString>& items, int delayMs = 3000, bool refuseStores = false,
               const QStringList& unlockAnswers = {});
    void stop();
    // The collection opened meanwhile by someone else (no prompt); returns
    // once it is.
    bool openElsewhere();

    // What the service saw and answered so far, in order.
    QList<Event> events() const;
    int searches(const QString& account) const;
    int refusals() const;
    // The answers given to prompts to unlock, in order.
    QStringList unlockPrompts() const;
    // When the search of that account was answered.
    std::optional<double> answeredAt(const QString& account) const;
    bool answered(const QString& account) const { return answeredAt(account).has_value(); }

private:
    QString m_busAddress;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    int m_runs = 0;
};
