/*
 * Runs PulseAudio in the foreground as a child process, with its files and its Unix socket in a
 * temporary folder. start() launches it, tries the socket until a connection is accepted and then
 * sets PULSE_SERVER for this process. stop() ends the child and drops the QProcess, so isRunning()
 * checks the pointer before the state. The collected output survives stop() and grows over several
 * runs.
 */
#include "support/sounddaemon.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include "support/childprocess.h"

SoundDaemon::SoundDaemon() = default;

SoundDaemon::~SoundDaemon() { stop(); }

QString SoundDaemon::server() const { return QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/native"); }

QString SoundDaemon::log() const { return QString::fromLocal8Bit(m_log); }

bool SoundDaemon::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

bool SoundDaemon::start(bool withMicrophone) {
    if (isRunning())
        return true;
    const QString socket = m_dir.path() + QStringLiteral("/native");
    // The path is the same at every start, so a socket file left by a killed daemon goes first.
    QFile::remove(socket);
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its state, cookie and runtime files stay in the private folder.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path() + QStringLiteral("/state"));
    // An earlier start() set PULSE_SERVER in this process, and systemEnvironment() would hand it
    // on to the new daemon.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_process.get(), &QProcess::readyRead, [this] { m_log += m_process->readAll(); });
    // -n skips the default startup script, so the modules named here make up the whole setup. The
    // idle time of -1 keeps the daemon up while no client is connected.
    QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                     QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                     QStringLiteral("-L"),
                     QStringLiteral("module-null-sink sink_name=test_output sink_properties=device.description=Test_output")};
    if (withMicrophone)
        args << QStringLiteral("-L")
             << QStringLiteral("module-null-source source_name=test_microphone "
                               "description=Test_microphone");
    ChildProcess::endWithTest(*m_process);
    m_process->start(QStringLiteral("/usr/bin/pulseaudio"), args);
    // Both end as soon as the daemon is there: generous for a busy machine.
    if (!m_process->waitForStarted(30000))
        return false;
    const QDeadlineTimer deadline(60000);
    // An accepted connection is the proof, not the socket file. The loop also ends when the daemon
    // exits, for example over a module it cannot load.
    while (!deadline.hasExpired() && isRunning()) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromServer();
            qputenv("PULSE_SERVER", server().toUtf8());
            return true;
        }
        QThread::msleep(50);
    }
    stop();
    return false;
}

void SoundDaemon::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    // Output that readyRead has not delivered yet is lost with the QProcess, so it is fetched
    // before the reset.
    m_log += m_process->readAll();
    m_process.reset();
}
