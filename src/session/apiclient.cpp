#include "session/apiclient.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUuid>
#include <cmath>
#include <memory>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/json.h"
#include "platform/network.h"
#include "platform/settingkeys.h"
#include "platform/keychain.h"
#include "platform/log.h"

namespace {
const QString kAccessPrefix = QStringLiteral("com.brelo.auth.access.");
const QString kRefreshPrefix = QStringLiteral("com.brelo.auth.refresh.");
const QString kLegacyAccess = QStringLiteral("com.brelo.auth.access");
const QString kLegacyRefresh = QStringLiteral("com.brelo.auth.refresh");
constexpr int kRequestTimeoutMs = 15000;
constexpr int kMultipartTimeoutMs = 60000;
constexpr int kPresignedTimeoutMs = 120000;
// Far above any reply the service sends (the largest are chat lists and
// message pages); a longer one is cut off instead of filling memory.
constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
constexpr qint64 kReplyReadBufferBytes = 256 * 1024;
const char* const kTooLargeProperty = "breloReplyTooLarge";

struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (r)
            r->deleteLater();
    }
};

QByteArray bearer(const QString& token) { return QByteArrayLiteral("Bearer ") + token.toUtf8(); }

ApiError badAddress() {
    return ApiError::transport(QNetworkReply::ProtocolUnknownError, QStringLiteral("unsupported URL"));
}

// Sends one request on the shared manager and hands back whatever HTTP reply
// arrives; only a failure without any HTTP status is an error.
QCoro::Task<Outcome<ApiReply>> send(QNetworkRequest request, QByteArray method, QByteArray body) {
    // At start the TLS settings may still be built on a worker thread: a
    // request waits for them here rather than blocking the window's thread
    // (the network manager asks for them when it makes the request).
    if (const QFuture<void> tls = Network::tlsPrepared(); !tls.isFinished())
        co_await tls;
    QNetworkAccessManager& nam = Network::manager();
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        body.isEmpty() && (method == "GET" || method == "DELETE")
            ? nam.sendCustomRequest(request, method)
            : nam.sendCustomRequest(request, method, body));
    QNetworkReply* raw = reply.get();
    // The body is taken out of the reply as it arrives, and the network thread
    // buffers at most this much ahead of it: however late this thread gets to
    // read, an oversized reply never sits whole in memory.
    raw->setReadBufferSize(kReplyReadBufferBytes);
    auto received = std::make_shared<QByteArray>();
    const auto take = [raw, received] {
        if (raw->property(kTooLargeProperty).toBool())
            return;
        received->append(raw->readAll());
        if (received->size() > kMaxReplyBytes) {
            raw->setProperty(kTooLargeProperty, true);
            received->clear();
            received->squeeze();
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64, qint64 total) {
        if (total > kMaxReplyBytes) {
            raw->setProperty(kTooLargeProperty, true);
            raw->abort();
        }
    });
    co_await reply.get();
    take();
    if (reply->property(kTooLargeProperty).toBool()) {
        Log::api().error(QStringLiteral("REST: reply to %1 %2 is larger than %3 bytes, dropped")
                             .arg(QString::fromLatin1(method), request.url().path())
                             .arg(kMaxReplyBytes));
        co_return ApiError::transport(QNetworkReply::UnknownContentError, QStringLiteral("Reply too large"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) {
        if (reply->error() == QNetworkReply::NoError)
            co_return ApiError::network();
        co_return ApiError::transport(reply->error(), reply->errorString());
    }
    ApiReply out;
    out.status = status.toInt();
    out.data = std::move(*received);
    out.headers = reply->rawHeaderPairs();
    co_return out;
}

// The network stack removes dot segments from a request's path before it
// goes out, and Qt 6.4 also drops a segment of a dot and one more character
// when more of the path follows, counting that character as it is decoded:
// ".r", but also ".%3F", ".%20" or ".%C3%BC" (".?", ". ", ".ü"). A path it
// would change is sent only if a harmless "x/.." after each segment that
// starts with a dot brings the exact path back; otherwise it is not sent at
// all. The request line is checked with the very rewriting the network stack
// applies.
QByteArray requestPath(const QUrl& url, bool normalised) {
    QUrl::FormattingOptions options = QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                      QUrl::RemoveQuery | QUrl::RemoveFragment;
    if (normalised)
        options |= QUrl::NormalizePathSegments;
    return url.toEncoded(options);
}

bool survivesNormalisation(QUrl& url) {
    const QByteArray wanted = requestPath(url, false);
    if (requestPath(url, true) == wanted)
        return true;
    const QList<QByteArray> segments = wanted.split('/');
    QByteArray repaired;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            repaired += '/';
        repaired += segments[i];
        const bool fragile = segments[i].startsWith('.') && segments[i] != "." && segments[i] != "..";
        if (fragile && i + 1 < segments.size())
            repaired += "/x/..";
    }
    QUrl candidate(url);
    candidate.setPath(QString::fromLatin1(repaired), QUrl::StrictMode);
    if (requestPath(candidate, true) != wanted)
        return false;
    url = candidate;
    return true;
}

QString sanitizedFileName(const QString& name) {
    // The name sits inside a quoted header parameter: no quote or line break
    // may end it early.
    QString out = name;
    out.replace(QLatin1Char('"'), QStringLiteral("%22"));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}
}  // namespace

QString ApiError::description() const {
    switch (kind) {
    case Kind::Network: return QStringLiteral("No network connection");
    case Kind::NoToken: return QStringLiteral("Not authenticated");
    case Kind::Unauthorized: return QStringLiteral("Session expired");
    case Kind::Transport:
    case Kind::Decoding: return detail;
    }
    return detail;
}

QByteArray ApiReply::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

std::optional<APIErrorResponse> APIErrorResponse::decode(const QByteArray& bytes) {
    const std::optional<QJsonObject> obj = Json::parseObject(bytes);
    if (!obj)
        return std::nullopt;
    Json::Reader r(*obj);
    const QJsonObject err = r.object("error");
    if (!r.ok())
        return std::nullopt;
    Json::Reader e(err);
    APIErrorResponse out;
    out.error.code = e.string("code");
    out.error.message = e.string("message");
    if (!e.ok())
        return std::nullopt;
    return out;
}

APIClient& APIClient::shared() {
    static APIClient* client = new APIClient;
    return *client;
}

QString APIClient::parseErrorMessage(const QByteArray& bytes) {
    const std::optional<APIErrorResponse> r = APIErrorResponse::decode(bytes);
    return r ? r->error.message : QStringLiteral("Unknown error");
}

// ---- request framing ----

std::optional<QNetworkRequest> APIClient::makeRequest(const QString& path, const QByteArray& method) {
    Q_UNUSED(method);
    const QString joined = Config::baseUrl() + path;
    QUrl url(joined, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        // Keep only what a URL query allows; everything else is encoded.
        const QByteArray encoded = joined.toUtf8().toPercentEncoding("!$&'()*+,-./:;=?@_~");
        url = QUrl(QString::fromLatin1(encoded), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https"))
            return std::nullopt;
    }
    if (!survivesNormalisation(url))
        return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    // Service requests carry tokens, codes or tokens in their answers: a
    // redirect is followed only within the service's own origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QByteArray APIClient::newBoundary() {
    return QByteArrayLiteral("Boundary") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-')).toLatin1();
}

QByteArray APIClient::multipartBody(const QByteArray& boundary, const QByteArray& fileData, const QString& fileName,
                                    const QString& mimeType) {
    QByteArray body;
    body.reserve(fileData.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + sanitizedFileName(fileName).toUtf8() + "\"\r\n";
    QString type = mimeType;
    type.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    body += "Content-Type: " + type.toUtf8() + "\r\n\r\n";
    body += fileData;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QCoro::Task<Outcome<ApiReply>> APIClient::perform(QNetworkRequest request, QByteArray method, QByteArray body) {
    co_return co_await send(std::move(request), std::move(method), std::move(body));
}

namespace {
QCoro::Task<std::optional<QString>> tokenOf(std::optional<QString> account) {
    if (account)
        co_return co_await Keychain::loadAsync(kAccessPrefix + *account);
    co_return co_await APIClient::loadAccessTokenAsync();
}

// A stored token with less than this left is renewed before a request goes
// out with it; it would likely be refused on arrival.
constexpr double kRequestTokenMarginSeconds = 5.0;
}  // namespace

// The stored access token, renewed first when it has expired: a start after
// a long pause would otherwise spend its first requests on 401s. A token
// whose expiry cannot be read goes out as it is, and the service judges it.
// A renewal that fails ends the request with that failure: a refused session
// has no token left, and a passing failure would only earn a 401.
QCoro::Task<Outcome<QString>> APIClient::requestToken(std::optional<QString> account) {
    const QString accountId = account ? *account : activeAccountId();
    const std::optional<QString> token = co_await tokenOf(account);
    if (!token)
        co_return ApiError::noToken();
    const std::optional<qint64> expiry = expiryOf(*token);
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    if (!expiry || double(*expiry) - now >= kRequestTokenMarginSeconds)
        co_return *token;
    const bool allowLegacy = !account;
    const RefreshGate::Operation operation = [this, accountId, allowLegacy]() {
        return refreshUnlessFresh(accountId, allowLegacy);
    };
    co_return co_await m_refreshGate.run(accountId, operation);
}

QCoro::Task<Outcome<ApiReply>> APIClient::sendJson(QString path, QByteArray method, QByteArray body,
                                                   std::optional<QString> account) {
    std::optional<QNetworkRequest> request = makeRequest(path, method);
    if (!request)
        co_return badAddress();
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Outcome<QString> token = co_await requestToken(account);
    if (!token)
        co_return token.error();
    request->setRawHeader("Authorization", bearer(*token));
    co_return co_await performWithRefresh(*request, method, body, account);
}

QCoro::Task<Outcome<ApiReply>> APIClient::sendBare(QString path, QByteArray method, std::optional<QString> account) {
    std::optional<QNetworkRequest> request = makeRequest(path, method);
    if (!request)
        co_return badAddress();
    const Outcome<QString> token = co_await requestToken(account);
    if (!token)
        co_return token.error();
    request->setRawHeader("Authorization", bearer(*token));
    co_return co_await performWithRefresh(*request, method, {}, account);
}

QCoro::Task<Outcome<ApiReply>> APIClient::getAuth(const QString& path) { return sendBare(path, "GET"); }
QCoro::Task<Outcome<ApiReply>> APIClient::deleteAuth(const QString& path) { return sendBare(path, "DELETE"); }
QCoro::Task<Outcome<ApiReply>> APIClient::postAuth(const QString& path, const QJsonObject& body) {
    return sendJson(path, "POST", Json::compact(body));
}
QCoro::Task<Outcome<ApiReply>> APIClient::patchAuth(const QString& path, const QJsonObject& body) {
    return sendJson(path, "PATCH", Json::compact(body));
}
QCoro::Task<Outcome<ApiReply>> APIClient::putAuthRaw(const QString& path, const QByteArray& body) {
    return sendJson(path, "PUT", body);
}
QCoro::Task<Outcome<ApiReply>> APIClient::getAuthFor(const QString& path, const QString& accountId) {
    return sendBare(path, "GET", accountId);
}
QCoro::Task<Outcome<ApiReply>> APIClient::postAuthFor(const QString& path, const QJsonObject& body,
                                                      const QString& accountId) {
    return sendJson(path, "POST", Json::compact(body), accountId);
}

QCoro::Task<Outcome<ApiReply>> APIClient::post(const QString& path, const QJsonObject& body) {
    std::optional<QNetworkRequest> request = makeRequest(path, "POST");
    if (!request)
        co_return badAddress();
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    co_return co_await perform(*request, "POST", Json::compact(body));
}

QCoro::Task<Outcome<ApiReply>> APIClient::uploadMultipart(const QString& path, const QByteArray& fileData,
                                                          const QString& fileName, const QString& mimeType) {
    const QByteArray boundary = newBoundary();
    const QByteArray body = multipartBody(boundary, fileData, fileName, mimeType);
    std::optional<QNetworkRequest> request = makeRequest(path, "POST");
    if (!request)
        co_return badAddress();
    request->setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request->setRawHeader("Content-Length", QByteArray::number(body.size()));
    request->setTransferTimeout(kMultipartTimeoutMs);
    const std::optional<QString> token = co_await loadAccessTokenAsync();
    if (!token)
        co_return ApiError::noToken();
    request->setRawHeader("Authorization", bearer(*token));
    co_return co_await perform(*request, "POST", body);
}

QCoro::Task<Outcome<int>> APIClient::putRaw(const QUrl& url, const QByteArray& data, const QString& contentType) {
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        co_return badAddress();
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", contentType.toUtf8());
    request.setTransferTimeout(kPresignedTimeoutMs);
    Outcome<ApiReply> reply = co_await perform(request, "PUT", data);
    if (!reply)
        co_return reply.error();
    co_return reply->status;
}

// ---- tokens ----

bool APIClient::hasActiveAccount() { return SettingKeys::activeAccount.isStored(); }

QString APIClient::activeAccountId() {
    const std::optional<QString> id = SettingKeys::activeAccount.get();
    return id ? *id : QStringLiteral("default");
}

QString APIClient::accessKey() { return kAccessPrefix + activeAccountId(); }
QString APIClient::refreshKey() { return kRefreshPrefix + activeAccountId(); }

std::optional<QString> APIClient::loadAccessToken() {
    if (std::optional<QString> token = Keychain::load(accessKey()))
        return token;
    if (hasActiveAccount())
        return std::nullopt;
    return Keychain::load(kLegacyAccess);
}

QCoro::Task<std::optional<QString>> APIClient::loadAccessTokenAsync() {
    if (std::optional<QString> token = co_await Keychain::loadAsync(accessKey()))
        co_return token;
    if (hasActiveAccount())
        co_return std::nullopt;
    co_return co_await Keychain::loadAsync(kLegacyAccess);
}

void APIClient::saveTokens(const QString& access, const QString& refresh, const QString& accountId) {
    Keychain::save(kAccessPrefix + accountId, access);
    Keychain::save(kRefreshPrefix + accountId, refresh);
}

void APIClient::deleteTokens(const QString& accountId) {
    Keychain::remove(kAccessPrefix + accountId);
    Keychain::remove(kRefreshPrefix + accountId);
}

std::optional<qint64> APIClient::expiryOf(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray payload = parts[1].toLatin1();
    if (parts[1].size() != payload.size())
        return std::nullopt;
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const std::optional<QJsonObject> obj = Json::parseObject(*decoded);
    if (!obj)
        return std::nullopt;
    const QJsonValue exp = obj->value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    const double seconds = exp.toDouble();
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e15)
        return std::nullopt;
    return qint64(std::floor(seconds));
}

bool APIClient::isExpiringSoon(const QString& token, double withinSeconds) {
    const std::optional<qint64> exp = expiryOf(token);
    if (!exp)
        return true;
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    return double(*exp) - now < withinSeconds;
}

// ---- refresh ----

bool APIClient::refusesSession(int status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

namespace {
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
constexpr double kRefreshFirstPause = 1.0;
constexpr double kRefreshMaxPause = 30.0;
}  // namespace

QCoro::Task<Outcome<QString>> APIClient::doRefresh(QString accountId, bool allowLegacy) {
    if (const auto pause = m_refreshPauses.constFind(accountId);
        pause != m_refreshPauses.cend() && monotonicMs() < pause->notBeforeMs)
        co_return ApiError::transport(QNetworkReply::ServiceUnavailableError,
                                      QStringLiteral("Token refresh unavailable, retrying later"));
    // Marks a passing failure: the next refresh waits for the pause.
    auto pauseRefreshes = [this, accountId] {
        RefreshPause& pause = m_refreshPauses[accountId];
        pause.seconds = pause.seconds <= 0 ? kRefreshFirstPause : std::min(pause.seconds * 2, kRefreshMaxPause);
        pause.notBeforeMs = monotonicMs() + Clock::scaledMs(pause.seconds);
    };
    std::optional<QString> refresh = co_await Keychain::loadAsync(kRefreshPrefix + accountId);
    if (!refresh) {
        if (!allowLegacy || hasActiveAccount())
            co_return ApiError::unauthorized();
        refresh = co_await Keychain::loadAsync(kLegacyRefresh);
        if (!refresh)
            co_return ApiError::unauthorized();
    }
    std::optional<QNetworkRequest> request = makeRequest(QStringLiteral("/api/auth/refresh"), "POST");
    if (!request)
        co_return badAddress();
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body = Json::compact(QJsonObject{{QStringLiteral("refresh_token"), *refresh}});
    Outcome<ApiReply> reply = co_await perform(*request, "POST", body);
    if (!reply) {
        pauseRefreshes();
        co_return reply.error();  // transport failure: the pair stays
    }
    const int status = reply->status;
    if (status == 200 || refusesSession(status))
        m_refreshPauses.remove(accountId);
    if (status == 200) {
        const std::optional<QJsonObject> obj = Json::parseObject(reply->data);
        if (!obj) {
            pauseRefreshes();
            co_return ApiError::decoding(QStringLiteral("refresh reply is not a JSON object"));
        }
        Json::Reader r(*obj);
        const QString access = r.string("accessToken");
        const QString newRefresh = r.string("refreshToken");
        if (!r.ok()) {
            pauseRefreshes();
            co_return ApiError::decoding(r.error());
        }
        saveTokens(access, newRefresh, accountId);
        co_return access;
    }
    if (refusesSession(status)) {
        // The service refused this session for good.
        deleteTokens(accountId);
        co_return ApiError::unauthorized();
    }
    // Busy or failing service: keep the pair so a later request tries again.
    pauseRefreshes();
    co_return ApiError::transport(QNetworkReply::ServiceUnavailableError,
                                  QStringLiteral("Token refresh unavailable (HTTP %1)").arg(status));
}

QCoro::Task<Outcome<QString>> APIClient::refreshUnlessReplaced(QString accountId, QByteArray failedHeader,
                                                                bool allowLegacy) {
    const std::optional<QString> stored = co_await Keychain::loadAsync(kAccessPrefix + accountId);
    if (stored && (failedHeader.isEmpty() || bearer(*stored) != failedHeader))
        co_return *stored;  // another refresh already replaced the token
    co_return co_await doRefresh(accountId, allowLegacy);
}

QCoro::Task<Outcome<QString>> APIClient::refreshUnlessFresh(QString accountId, bool allowLegacy) {
    const std::optional<QString> again = co_await Keychain::loadAsync(kAccessPrefix + accountId);
    if (again && !isExpiringSoon(*again, 60))
        co_return *again;  // a refresh finished meanwhile
    co_return co_await doRefresh(accountId, allowLegacy);
}

QCoro::Task<Outcome<ApiReply>> APIClient::performWithRefresh(QNetworkRequest request, QByteArray method,
                                                             QByteArray body, std::optional<QString> account) {
    const QString accountId = account ? *account : activeAccountId();
    // A named account never borrows the legacy single-account items.
    const bool allowLegacy = !account;
    Outcome<ApiReply> first = co_await perform(request, method, body);
    if (!first || first->status != 401)
        co_return first;

    const QByteArray failedHeader = request.rawHeader("Authorization");
    // (Operations are bound to a name before they are awaited: g++ 12 destroys
    // a lambda temporary inside a co_await expression twice.)
    const RefreshGate::Operation operation = [this, accountId, failedHeader, allowLegacy]() {
        return refreshUnlessReplaced(accountId, failedHeader, allowLegacy);
    };
    Outcome<QString> token = co_await m_refreshGate.run(accountId, operation);
    if (!token)
        co_return token.error();
    request.setRawHeader("Authorization", bearer(*token));
    co_return co_await perform(request, method, body);
}

QCoro::Task<std::optional<QString>> APIClient::freshAccessToken() {
    const QString accountId = activeAccountId();
    const std::optional<QString> stored = co_await Keychain::loadAsync(kAccessPrefix + accountId);
    if (stored && !isExpiringSoon(*stored, 60))
        co_return stored;
    const RefreshGate::Operation operation = [this, accountId]() { return refreshUnlessFresh(accountId); };
    Outcome<QString> token = co_await m_refreshGate.run(accountId, operation);
    if (!token)
        co_return std::nullopt;
    co_return *token;
}
