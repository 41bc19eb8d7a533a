/*
 * Runs a Python script as a child process on the session bus it is given, and learns what the
 * script did from a log file. start() writes the items to a JSON file, launches the script, waits
 * for "ready" on its standard output and then switches this process's secret store over. events()
 * parses the log, and the counting and lookup methods go through it, so they reread the file at
 * each call. openElsewhere() sends its command over the child's standard input and watches the
 * same log.
 */
#include "support/slowkeyring.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "platform/secretstore.h"
#include "support/childprocess.h"

SlowKeyring::SlowKeyring(const QString& busAddress) : m_busAddress(busAddress) {
    // Changes the environment of this process too, not just the child's, because the bus clients
    // in this process take the address from there.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
}

SlowKeyring::~SlowKeyring() { stop(); }

bool SlowKeyring::start(const QHash<QString, QString>& items, int delayMs, bool refuseStores,
                        const QStringList& unlockAnswers) {
    stop();
    // The run number goes into both file names, so events() after a restart sees nothing of the
    // run before.
    ++m_runs;
    QJsonObject json;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        json.insert(it.key(), it.value());
    const QString itemsFile = m_dir.filePath(QStringLiteral("items-%1.json").arg(m_runs));
    QFile out(itemsFile);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(json).toJson());
    out.close();
    m_log = m_dir.filePath(QStringLiteral("log-%1.txt").arg(m_runs));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral(BRELO_SLOW_KEYRING_SCRIPT), QStringLiteral("--items"), itemsFile,
                          QStringLiteral("--delay-ms"), QString::number(delayMs), QStringLiteral("--log"), m_log};
    if (refuseStores)
        arguments << QStringLiteral("--refuse-stores");
    if (!unlockAnswers.isEmpty())
        arguments << QStringLiteral("--locked") << QStringLiteral("--unlock-answers") << unlockAnswers.join(QLatin1Char(','));
    ChildProcess::endWithTest(m_process);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    QByteArray said;
    QDeadlineTimer deadline(60000);  // ends as soon as it says it is ready
    // "ready" may arrive in pieces, so the output is gathered and searched as a whole. A script
    // that exits early ends the wait without using up the 60 seconds.
    while (!said.contains("ready") && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        said += m_process.readAllStandardOutput();
    }
    if (!said.contains("ready"))
        return false;
    SecretStore::useSecretService();
    return true;
}

void SlowKeyring::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SlowKeyring::openElsewhere() {
    m_process.write("open\n");
    m_process.waitForBytesWritten(2000);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QFile log(m_log);
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("opened -"))
            return true;
        QThread::msleep(20);
    }
    return false;
}

QList<SlowKeyring::Event> SlowKeyring::events() const {
    QList<Event> out;
    QFile log(m_log);
    if (!log.open(QIODevice::ReadOnly))
        return out;
    // "answer alice found 12.5" gives answer, account alice, found and time 12.5. The empty piece
    // after the last newline has too few parts and is skipped.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3)
            continue;
        Event e;
        e.answer = parts[0] == "answer";
        e.refusal = parts[0] == "refused";
        e.unlock = parts[0] == "unlock";
        e.account = QString::fromUtf8(parts[1]);
        e.found = e.answer && parts[2] == "found";
        // Taken from the end, as the third word is optional: "refused alice 12.5" has its time at
        // index 2, an answer at index 3.
        e.time = parts.last().toDouble();
        out << e;
    }
    return out;
}

int SlowKeyring::searches(const QString& account) const {
    int n = 0;
    // A search has no flag of its own: it is an event with none of the three set.
    for (const Event& e : events())
        n += (!e.answer && !e.refusal && !e.unlock && e.account == account) ? 1 : 0;
    return n;
}

int SlowKeyring::refusals() const {
    int n = 0;
    for (const Event& e : events())
        n += e.refusal ? 1 : 0;
    return n;
}

QStringList SlowKeyring::unlockPrompts() const {
    QStringList out;
    for (const Event& e : events())
        if (e.unlock)
            out << e.account;
    return out;
}

std::optional<double> SlowKeyring::answeredAt(const QString& account) const {
    // The first answer counts; later ones for the same account don't move the time.
    for (const Event& e : events())
        if (e.answer && e.account == account)
            return e.time;
    return std::nullopt;
}
