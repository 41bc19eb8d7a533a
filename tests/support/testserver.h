#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// The local test service (testserver/server.py) started for one test process.
// start() launches Debian's /usr/bin/python3 with free ports, waits until it
// listens, and points the client at it (Config::setServiceHost / setExtraCaFile).
// Control calls are synchronous (they spin a local event loop) and go to the
// plain-HTTP control port on 127.0.0.1.
class TestServer {
public:
    TestServer();
    ~TestServer();

    bool start(const QStringList& extraArgs = {});
    void stop();
    // Stops the service as the system does (SIGTERM) and waits for it to exit:
    // true when it ended by itself with status 0 within limitMs.
    bool stopGracefully(int limitMs = 30000);
    // After stopGracefully(): starts it again on the same ports with the
    // arguments of the last start() (with --state-file it keeps its accounts).
    // The ports stay reserved to this service while it is stopped.
    bool restart();
    bool isRunning() const;

    int port() const { return m_port; }          // TLS port (REST, media, socket)
    int controlPort() const { return m_controlPort; }
    QString host() const;                        // "127.0.0.1:<port>"
    QString caFile() const;                      // PEM of the CA the service's certificate chains to
    QString mediaHost() const { return m_mediaHost; }

    // Raw control call: METHOD /control/<path> with a JSON body; returns the JSON reply
    // (an object, or {"_status": N} when the reply is not an object).
    QJsonObject control(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    void reset();  // forget users, tokens, files, injections, journal
    // Creates a user ({"email", "username", "first_name", ...}); returns the user record with "id".
    QJsonObject seedUser(const QJsonObject& fields);
    // Issues a token pair for a user without the e-mail flow: {"access_token", "refresh_token"}.
    // accessTtl: lifetime of the access token in seconds (may be negative: already expired).
    QJsonObject issueTokens(const QString& userId, int accessTtl = 3600);
    QString lastCode(const QString& email);       // the last sign-in code "e-mailed" to this address
    void setAccessTtl(int seconds);                // lifetime of access tokens issued from now on
    // The next statuses answered on routes matching (method, path) — path is the exact request
    // path, or a prefix when it ends with "*". A status of 0 answers normally; delayMs delays
    // every injected answer (0 too); a message goes into the error answers' body. Consumed one
    // per request.
    void inject(const QByteArray& method, const QString& path, const QList<int>& statuses, int delayMs = 0,
                const QString& message = {});
    // Every request the service received: [{"method","path","query","headers":{lower-case name: value},
    // "body_b64","body_text"(when UTF-8),"time"(seconds, float)}], oldest first. Control calls excluded.
    QJsonArray journal();
    QJsonArray journal(const QByteArray& method, const QString& path);  // filtered, exact path
    void clearJournal();

    // Added: forget every pending injection.
    void clearInjections();
    // Added: whether presign answers offer "upload_url" and/or "chunk_url" (both by default;
    // reset() restores that).
    void setUploadOptions(bool offerUploadUrl, bool offerChunkUrl);
    // Added: what the service wrote so far (its stdout, and its stderr unless
    // BRELO_TESTSERVER_VERBOSE forwards that to the test's stderr).
    QString serviceLog() const;

private:
    bool launch(const QStringList& extraArgs);
    void dumpLog(const QString& why) const;
    void reservePorts(const QStringList& extraArgs);
    void releasePorts();

    QProcess m_process;
    int m_port = 0;
    int m_controlPort = 0;
    QString m_certDir;
    QString m_mediaHost = QStringLiteral("media.brelo.test");
    QString m_caFile;                          // added: from the service's ready line
    std::unique_ptr<QTemporaryDir> m_logDir;   // added: the service's stdout/stderr files
    bool m_verbose = false;                    // added: BRELO_TESTSERVER_VERBOSE is set
    bool m_stopping = false;                   // added: stop() is ending the process
    QStringList m_extraArgs;                   // the last start()'s arguments
    int m_stoppedPort = 0;                     // the ports of a service stopped gracefully
    int m_stoppedControlPort = 0;
    // Sockets bound (never listening) to the service's two ports from start()
    // on: the service binds beside them, and while it is stopped no other
    // process (another test's service, a connection's own end) can take the
    // ports a restart() needs.
    int m_portHold = -1;
    int m_controlPortHold = -1;
    int m_heldPort = 0;
    int m_heldControlPort = 0;
};
