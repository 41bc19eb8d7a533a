#pragma once
#include <QByteArray>
#include <QHash>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "session/apierror.h"
#include "session/refreshgate.h"

// The service's error body {"error": {"code", "message"}}.
struct APIServerError {
    QString code;
    QString message;
};
struct APIErrorResponse {
    APIServerError error;
    static std::optional<APIErrorResponse> decode(const QByteArray& bytes);
};

// The only client of the service's REST interface. It frames requests,
// attaches the active account's token, and hands back the raw reply; it never
// judges an HTTP status (each caller does). Bearer requests answered 401 get
// one shared token refresh and one resend.
class APIClient : public QObject {
    Q_OBJECT
public:
    static APIClient& shared();

    // Bearer builders (refresh and resend once on 401).
    QCoro::Task<Outcome<ApiReply>> getAuth(const QString& path);
    QCoro::Task<Outcome<ApiReply>> postAuth(const QString& path, const QJsonObject& body);
    QCoro::Task<Outcome<ApiReply>> putAuthRaw(const QString& path, const QByteArray& body);
    QCoro::Task<Outcome<ApiReply>> patchAuth(const QString& path, const QJsonObject& body);
    QCoro::Task<Outcome<ApiReply>> deleteAuth(const QString& path);
    // The same for a named account instead of the active one: that account's
    // token is attached, refreshed on 401 and used for the one resend.
    QCoro::Task<Outcome<ApiReply>> getAuthFor(const QString& path, const QString& accountId);
    QCoro::Task<Outcome<ApiReply>> postAuthFor(const QString& path, const QJsonObject& body, const QString& accountId);
    // Bearer multipart upload of one part named "file"; no refresh on 401.
    QCoro::Task<Outcome<ApiReply>> uploadMultipart(const QString& path, const QByteArray& fileData,
                                                   const QString& fileName, const QString& mimeType);
    // Unauthenticated JSON POST of the sign-in endpoints.
    QCoro::Task<Outcome<ApiReply>> post(const QString& path, const QJsonObject& body);
    // Unauthenticated PUT to an absolute upload address; the reply's status only.
    QCoro::Task<Outcome<int>> putRaw(const QUrl& url, const QByteArray& data, const QString& contentType);

    static QString parseErrorMessage(const QByteArray& bytes);
    // Whether the refresh endpoint's status refuses the session for good: any
    // 4xx but 408 (time-out) and 429 (too many requests).
    static bool refusesSession(int status);

    // Session tokens of the active account ("default" while none is active).
    static QString activeAccountId();
    static bool hasActiveAccount();
    static QString accessKey();
    static QString refreshKey();
    // Blocks on the secret store (an unlock prompt included): the app reads
    // with loadAccessTokenAsync.
    static std::optional<QString> loadAccessToken();
    // The same without blocking the window's thread on the secret store.
    static QCoro::Task<std::optional<QString>> loadAccessTokenAsync();
    static void saveTokens(const QString& access, const QString& refresh, const QString& accountId);
    static void deleteTokens(const QString& accountId);
    static bool isExpiringSoon(const QString& token, double withinSeconds);
    // The "exp" of a token (seconds since the epoch), when it can be read.
    static std::optional<qint64> expiryOf(const QString& token);
    // A usable access token of the active account, refreshed when it expires
    // within 60 s; none when it cannot be had.
    QCoro::Task<std::optional<QString>> freshAccessToken();

    RefreshGate& refreshGate() { return m_refreshGate; }

    // Request building (exposed for tests): base address + path, or nothing
    // when no valid address can be formed.
    static std::optional<QNetworkRequest> makeRequest(const QString& path, const QByteArray& method);
    // The multipart body and its boundary.
    static QByteArray multipartBody(const QByteArray& boundary, const QByteArray& fileData,
                                    const QString& fileName, const QString& mimeType);
    static QByteArray newBoundary();

private:
    APIClient() = default;
    // `account`: the named account, or the active one when absent.
    QCoro::Task<Outcome<ApiReply>> sendJson(QString path, QByteArray method, QByteArray body,
                                            std::optional<QString> account = std::nullopt);
    QCoro::Task<Outcome<ApiReply>> sendBare(QString path, QByteArray method,
                                            std::optional<QString> account = std::nullopt);
    QCoro::Task<Outcome<ApiReply>> perform(QNetworkRequest request, QByteArray method, QByteArray body);
    QCoro::Task<Outcome<ApiReply>> performWithRefresh(QNetworkRequest request, QByteArray method, QByteArray body,
                                                      std::optional<QString> account = std::nullopt);
    // allowLegacy: the active account's refresh may fall back to the legacy item.
    QCoro::Task<Outcome<QString>> doRefresh(QString accountId, bool allowLegacy = true);
    QCoro::Task<Outcome<QString>> refreshUnlessReplaced(QString accountId, QByteArray failedHeader,
                                                        bool allowLegacy = true);
    QCoro::Task<Outcome<QString>> refreshUnlessFresh(QString accountId, bool allowLegacy = true);
    // The access token a Bearer request goes out with (see apiclient.cpp).
    QCoro::Task<Outcome<QString>> requestToken(std::optional<QString> account);

    RefreshGate m_refreshGate;
    // After a refresh that failed for a passing reason (no network, service
    // busy) no new refresh of that account goes out before `notBeforeMs` (on
    // the monotonic clock); the pause doubles from 1 s up to 30 s and ends
    // with the next answered refresh.
    struct RefreshPause {
        qint64 notBeforeMs = 0;
        double seconds = 0;
    };
    QHash<QString, RefreshPause> m_refreshPauses;
};
