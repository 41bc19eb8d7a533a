/*
 * Starts a Python service as a child process, learns its ports from the first line it prints and
 * steers it with JSON calls over HTTP. start() reserves ports and restart() reuses earlier ones;
 * both hand over to launch(), which waits for the ready line and points Config at the service. The
 * helpers from reset() down build a body, send it through control() and, where they return
 * something, pass on the reply or a field of it. A positive m_port marks a service that has
 * reported ready, and only stopGracefully() records the ports restart() needs.
 */
#include "support/testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/config.h"
#include "support/childprocess.h"

namespace {
// Limits of waits that end as soon as the service answers: generous, so a
// busy machine (the suite beside other work) is never taken for a broken one.
constexpr int kStartTimeoutMs = 120000;
constexpr int kControlTimeoutMs = 60000;

QString outPath(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("service.out")); }
QString errPath(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("service.err")); }

// A file that cannot be opened reads as empty, so launch() can poll for output that isn't there
// yet.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A socket bound to a free port of address and never listening: connections to
// the port are still refused, and a listener that sets SO_REUSEADDR can bind
// beside it, but neither the kernel's choice of a free port (bind to 0) nor the
// local end of an outgoing connection will be given that port while it is held.
// Returns the descriptor and sets port, or -1.
int holdFreePort(const QString& address, int& port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    if (inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    socklen_t len = sizeof addr;
    // The order matters: SO_REUSEADDR has to be set before bind(), and only after bind() can
    // getsockname() tell which port the kernel chose in place of 0. On failure port is left as it
    // was, and reservePorts() sets it to 0.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// The value of the last "--host" among a start's arguments (the service's default otherwise).
QString listenAddress(const QStringList& args) {
    const qsizetype at = args.lastIndexOf(QStringLiteral("--host"));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QStringLiteral("127.0.0.1");
}
}  // namespace

TestServer::TestServer() {
    // Reports a service that ends while no method here is ending or starting it. Without this a
    // test would just see its requests refused, with no hint of the cause.
    QObject::connect(&m_process, &QProcess::finished, &m_process,
                     [this](int code, QProcess::ExitStatus status) {
                         if (m_stopping || m_port == 0) return;  // stop(), or start() reports it
                         dumpLog(QStringLiteral("the service exited unexpectedly (%1, code %2)")
                                     .arg(status == QProcess::CrashExit ? QStringLiteral("crash")
                                                                        : QStringLiteral("exit"))
                                     .arg(code));
                     });
}

TestServer::~TestServer() {
    // The service ends first, so its ports stay reserved for as long as it may be using them.
    stop();
    releasePorts();
}

bool TestServer::start(const QStringList& extraArgs) {
    if (isRunning()) return true;
    m_extraArgs = extraArgs;
    // A new start() gives up the ports of a service stopped earlier, so a later restart() cannot
    // go back to them.
    m_stoppedPort = 0;
    m_stoppedControlPort = 0;
    reservePorts(extraArgs);
    // Later arguments win: the reserved ports, when there are any.
    QStringList args = extraArgs;
    // With "--port 5000" from the caller nothing is reserved, m_heldPort is 0 and the caller's
    // value stands. If reserving failed, the "--port 0" that launch() puts first stands, and the
    // service picks a port itself.
    if (m_heldPort > 0) args += {QStringLiteral("--port"), QString::number(m_heldPort)};
    if (m_heldControlPort > 0) args += {QStringLiteral("--control-port"), QString::number(m_heldControlPort)};
    return launch(args);
}

void TestServer::reservePorts(const QStringList& extraArgs) {
    releasePorts();
    // Only a service on ports of its own choosing: one told its ports keeps them.
    if (!extraArgs.contains(QStringLiteral("--port")))
        m_portHold = holdFreePort(listenAddress(extraArgs), m_heldPort);
    if (!extraArgs.contains(QStringLiteral("--control-port")))
        m_controlPortHold = holdFreePort(QStringLiteral("127.0.0.1"), m_heldControlPort);
    // A descriptor of -1 means the caller named the port or none could be held. The port must then
    // be 0, which start() reads as nothing to pass on.
    if (m_portHold < 0) m_heldPort = 0;
    if (m_controlPortHold < 0) m_heldControlPort = 0;
}

void TestServer::releasePorts() {
    // Leaves -1 behind, so a second call cannot close a descriptor number that has since been
    // given to something else.
    for (int* fd : {&m_portHold, &m_controlPortHold})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
    m_heldPort = 0;
    m_heldControlPort = 0;
}

bool TestServer::restart() {
    // Needs a service ended by stopGracefully(); after a plain start() and stop() there is no
    // recorded port and this returns false.
    if (isRunning() || m_stoppedPort == 0) return false;
    // Later arguments win: the ports it had.
    const bool started = launch(m_extraArgs + QStringList{QStringLiteral("--port"), QString::number(m_stoppedPort),
                                                          QStringLiteral("--control-port"),
                                                          QString::number(m_stoppedControlPort)});
    // The recorded ports are cleared only on success, so a failed restart() can be tried again on
    // the same ones.
    if (started) {
        m_stoppedPort = 0;
        m_stoppedControlPort = 0;
    }
    return started;
}

bool TestServer::stopGracefully(int limitMs) {
    if (!isRunning()) return false;
    // waitForFinished() emits finished() itself, so the flag has to be up around it or the handler
    // would report this exit as unexpected.
    m_stopping = true;
    m_process.terminate();
    const bool ended = m_process.waitForFinished(limitMs);
    m_stopping = false;
    // A service that had to be killed records no ports, so restart() refuses after this.
    if (!ended) {
        dumpLog(QStringLiteral("the service did not stop within %1 ms of SIGTERM").arg(limitMs));
        stop();
        return false;
    }
    // Dying from the signal itself counts as a crash exit: the service has to catch SIGTERM and
    // exit with 0 to be clean. The ports are recorded either way, so restart() works after an
    // unclean exit too.
    const bool clean = m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    if (!clean)
        dumpLog(QStringLiteral("the service stopped by SIGTERM exited with %1 %2")
                    .arg(m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("code"))
                    .arg(m_process.exitCode()));
    m_stoppedPort = m_port;
    m_stoppedControlPort = m_controlPort;
    m_port = 0;
    m_controlPort = 0;
    return clean;
}

bool TestServer::launch(const QStringList& extraArgs) {
    m_verbose = qEnvironmentVariableIsSet("BRELO_TESTSERVER_VERBOSE");
    m_certDir = QStringLiteral(BRELO_TEST_CERT_DIR);
    QDir().mkpath(m_certDir);
    // Each launch gets a new folder, and the one before is deleted with its files. The wait below
    // therefore cannot pick up the ready line of an earlier run, and serviceLog() covers the
    // latest launch alone.
    m_logDir = std::make_unique<QTemporaryDir>();
    if (!m_logDir->isValid()) {
        std::fprintf(stderr, "TestServer: cannot create a temporary folder for the service's output\n");
        return false;
    }
    // Zero until the ready line is accepted: isRunning() stays false and the exit handler stays
    // silent, as launch() reports its own failures.
    m_port = 0;
    m_controlPort = 0;

    // Output goes to files, not pipes, so a test that does not spin its event loop for
    // a while never blocks the service on a full pipe.
    m_process.setProcessChannelMode(m_verbose ? QProcess::ForwardedErrorChannel
                                              : QProcess::SeparateChannels);
    m_process.setStandardOutputFile(outPath(*m_logDir));
    m_process.setStandardErrorFile(m_verbose ? QString() : errPath(*m_logDir));
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    QStringList args{QStringLiteral(BRELO_TESTSERVER_SCRIPT),
                     QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--control-port"), QStringLiteral("0"),
                     QStringLiteral("--cert-dir"), m_certDir,
                     // Standard input stays a pipe from this process: when it closes (this
                     // process ends, even by a crash) the service stops by itself.
                     QStringLiteral("--exit-on-stdin-eof")};
    args += extraArgs;
    m_process.setArguments(args);
    ChildProcess::endWithTest(m_process);
    m_process.start();
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        dumpLog(QStringLiteral("cannot start /usr/bin/python3: ") + m_process.errorString());
        return false;
    }

    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    // Waits for a whole line, so a ready line that is half written is never parsed.
    // waitForFinished(20) notices an early exit and is also the pause between two reads.
    while (clock.elapsed() < kStartTimeoutMs) {
        const QByteArray out = readFile(outPath(*m_logDir));
        const qsizetype nl = out.indexOf('\n');
        if (nl >= 0) {
            line = out.left(nl);
            break;
        }
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(20)) {
            // The service may have written its line between the read above and its exit, so the
            // file is read once more before giving up.
            const QByteArray last = readFile(outPath(*m_logDir));
            if (last.contains('\n')) line = last.left(last.indexOf('\n'));
            break;
        }
    }

    QJsonParseError err{};
    const QJsonObject ready = QJsonDocument::fromJson(line, &err).object();
    // A missing or non-numeric port reads as 0 and fails here, as does valid JSON that isn't an
    // object, since "ready" is then absent.
    if (line.isEmpty() || err.error != QJsonParseError::NoError || !ready.value(QStringLiteral("ready")).toBool()
        || ready.value(QStringLiteral("port")).toInt() <= 0
        || ready.value(QStringLiteral("control_port")).toInt() <= 0) {
        // The process may still be running, with a bad line or none. It is ended before the log is
        // dumped, so the dump holds all it wrote.
        m_stopping = true;
        m_process.kill();
        m_process.waitForFinished(5000);
        m_stopping = false;
        dumpLog(line.isEmpty() ? QStringLiteral("the service did not report that it is ready")
                               : QStringLiteral("unexpected ready line: ") + QString::fromUtf8(line));
        return false;
    }
    m_port = ready.value(QStringLiteral("port")).toInt();
    m_controlPort = ready.value(QStringLiteral("control_port")).toInt();
    m_caFile = ready.value(QStringLiteral("ca_file")).toString();
    // Without a "media_host" in the ready line the present value stays.
    m_mediaHost = ready.value(QStringLiteral("media_host")).toString(m_mediaHost);

    // host() is built from m_port, so this has to follow the assignment above.
    Config::setServiceHost(host());
    Config::setMediaHost(m_mediaHost);
    Config::setExtraCaFile(m_caFile);
    return true;
}

// Kills at once, with no chance for the service to finish its work; stopGracefully() is the gentle
// way. The reserved sockets stay open until the next start() or the destructor.
void TestServer::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_stopping = true;
        m_process.kill();
        m_process.waitForFinished(5000);
        m_stopping = false;
        if (m_verbose && m_logDir) {  // stderr was forwarded live; stdout (codes) comes now
            std::fprintf(stderr, "--- test service stdout ---\n%s--- end ---\n",
                         readFile(outPath(*m_logDir)).constData());
            std::fflush(stderr);
        }
    }
    // Also done when the process had already ended by itself, so port() and host() don't go on
    // naming a dead service.
    m_port = 0;
    m_controlPort = 0;
}

// Both parts are needed: during launch() the process runs with no port yet, and after a crash the
// port is still set.
bool TestServer::isRunning() const { return m_process.state() == QProcess::Running && m_port > 0; }

QString TestServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

// Until a ready line has named the file, falls back to ca.pem in the certificate folder.
QString TestServer::caFile() const {
    return m_caFile.isEmpty() ? m_certDir + QStringLiteral("/ca.pem") : m_caFile;
}

QString TestServer::serviceLog() const {
    if (!m_logDir) return {};
    QString text = QString::fromUtf8(readFile(outPath(*m_logDir)));
    if (!m_verbose) text += QString::fromUtf8(readFile(errPath(*m_logDir)));
    return text;
}

void TestServer::dumpLog(const QString& why) const {
    std::fprintf(stderr, "TestServer: %s\n", qPrintable(why));
    if (!m_logDir) return;
    std::fprintf(stderr, "--- test service stdout ---\n%s", readFile(outPath(*m_logDir)).constData());
    if (!m_verbose)
        std::fprintf(stderr, "--- test service stderr ---\n%s", readFile(errPath(*m_logDir)).constData());
    std::fprintf(stderr, "--- end of test service output ---\n");
    std::fflush(stderr);
}

QJsonObject TestServer::control(const QByteArray& method, const QString& path, const QJsonObject& body) {
    // A "_status" of 0 tells the caller that no usable HTTP answer came, with the reason in
    // "_error". The same form is used below for a timeout and a failed connection.
    if (!isRunning()) {
        dumpLog(QStringLiteral("control call %1 %2 while the service is not running")
                    .arg(QString::fromLatin1(method), path));
        return {{QStringLiteral("_status"), 0}, {QStringLiteral("_error"), QStringLiteral("not running")}};
    }
    // Accepts "reset", "/reset" and "/control/reset" alike: the slashes go first, then the 8
    // characters of "control/", and the URL puts the prefix back.
    QString rel = path;
    while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
    if (rel.startsWith(QLatin1String("control/"))) rel.remove(0, 8);

    QNetworkAccessManager nam;
    // The call goes to this machine, so a proxy set for the application must not get it.
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/control/%2").arg(m_controlPort).arg(rel)));
    request.setTransferTimeout(kControlTimeoutMs);
    QByteArray data;
    // GET and HEAD go out without a body, and the body argument is ignored for them.
    if (method != "GET" && method != "HEAD") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    QNetworkReply* reply = nam.sendCustomRequest(request, method, data);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kControlTimeoutMs);
    // A reply that has already finished would not emit finished() again, and the loop would sit
    // until the timer. While the loop runs, other events of this thread are handled too, so a
    // test's own slots can fire during a control call.
    if (!reply->isFinished()) loop.exec();

    QJsonObject result;
    if (!reply->isFinished()) {
        reply->abort();
        dumpLog(QStringLiteral("control call %1 /control/%2 timed out").arg(QString::fromLatin1(method), rel));
        result = {{QStringLiteral("_status"), 0}, {QStringLiteral("_error"), QStringLiteral("timeout")}};
    } else {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        // Without an HTTP status nothing answered, for example because the connection was refused.
        if (status == 0) {
            dumpLog(QStringLiteral("control call %1 /control/%2 failed: %3")
                        .arg(QString::fromLatin1(method), rel, reply->errorString()));
            result = {{QStringLiteral("_status"), 0}, {QStringLiteral("_error"), reply->errorString()}};
        } else {
            const QJsonDocument doc = QJsonDocument::fromJson(bytes);
            // An object is passed on as it came, with no "_status" added, even for a status of 400
            // or more; that case is printed to stderr. Other replies, an empty one included,
            // become {"_status": N}.
            result = doc.isObject() ? doc.object() : QJsonObject{{QStringLiteral("_status"), status}};
            if (status >= 400)
                std::fprintf(stderr, "TestServer: control call %s /control/%s answered %d: %s\n",
                             method.constData(), qPrintable(rel), status, bytes.constData());
        }
    }
    delete reply;
    return result;
}

void TestServer::reset() { control("POST", QStringLiteral("reset")); }

QJsonObject TestServer::seedUser(const QJsonObject& fields) {
    return control("POST", QStringLiteral("seed_user"), fields);
}

QJsonObject TestServer::issueTokens(const QString& userId, int accessTtl) {
    return control("POST", QStringLiteral("issue_tokens"),
                   {{QStringLiteral("user_id"), userId}, {QStringLiteral("access_ttl"), accessTtl}});
}

// Gives an empty string when the reply has no "code", which includes a failed call.
QString TestServer::lastCode(const QString& email) {
    return control("POST", QStringLiteral("last_code"), {{QStringLiteral("email"), email}})
        .value(QStringLiteral("code"))
        .toString();
}

void TestServer::setAccessTtl(int seconds) {
    control("POST", QStringLiteral("set_access_ttl"), {{QStringLiteral("seconds"), seconds}});
}

void TestServer::inject(const QByteArray& method, const QString& path, const QList<int>& statuses, int delayMs,
                        const QString& message) {
    // The order is kept, as the service uses up one status per request: {503, 0} fails the first
    // match and lets the second through.
    QJsonArray list;
    for (int s : statuses) list.append(s);
    QJsonObject body{{QStringLiteral("method"), QString::fromLatin1(method)},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("statuses"), list},
                     {QStringLiteral("delay_ms"), delayMs}};
    // Without a message the key is left out, not sent empty.
    if (!message.isEmpty())
        body.insert(QStringLiteral("message"), message);
    control("POST", QStringLiteral("inject"), body);
}

void TestServer::clearInjections() { control("POST", QStringLiteral("inject/clear")); }

// A failed call gives an empty array as well, with its cause on stderr.
QJsonArray TestServer::journal() {
    return control("POST", QStringLiteral("journal")).value(QStringLiteral("entries")).toArray();
}

// The service does the filtering; the entries arrive already narrowed to this method and path.
QJsonArray TestServer::journal(const QByteArray& method, const QString& path) {
    return control("POST", QStringLiteral("journal"),
                   {{QStringLiteral("method"), QString::fromLatin1(method)}, {QStringLiteral("path"), path}})
        .value(QStringLiteral("entries"))
        .toArray();
}

void TestServer::clearJournal() { control("POST", QStringLiteral("journal/clear")); }

// Both flags go out in each call, so a test names the pair it wants, not a change to one of them.
void TestServer::setUploadOptions(bool offerUploadUrl, bool offerChunkUrl) {
    control("POST", QStringLiteral("upload_options"),
            {{QStringLiteral("upload_url"), offerUploadUrl}, {QStringLiteral("chunk_url"), offerChunkUrl}});
}
