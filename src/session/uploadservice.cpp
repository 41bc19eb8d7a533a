/*
 * Uploads a block of bytes in three stages: presign, which may report that the service already
 * holds the content, then the transfer, then confirm. Each network step ends in one of three ways:
 * an error, which the retry helper tries again; an empty optional, a refusal that ends the upload
 * at once; or a value, which lets the next stage start. Presign and confirm are sent the same JSON
 * body, so both name the same content.
 */
#include "session/uploadservice.h"

#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "platform/sha256.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "session/apiclient.h"

namespace {
constexpr int kAttempts = 3;
constexpr double kPauseStep = 0.6;

// Runs a step up to three times: a value or a refusal (none) ends at once,
// an error is retried after 0.6 s, then 1.2 s.
template <class T, class... Args>
QCoro::Task<Outcome<std::optional<T>>> retrying(QCoro::Task<Outcome<std::optional<T>>> (*step)(Args...), Args... args) {
    for (int attempt = 1;; ++attempt) {
        // The arguments are passed on as lvalues, not moved, so a second or third attempt still
        // has the full bytes to send.
        Outcome<std::optional<T>> r = co_await step(args...);
        // Only an error tests false here; an empty optional inside r counts as an answer and is
        // returned without another try.
        if (r || attempt == kAttempts)
            co_return r;
        // The last attempt returns above, so three failures wait 0.6 + 1.2 = 1.8 s in total and
        // not a third time.
        co_await Clock::sleep(kPauseStep * attempt);
    }
}

struct Presign {
    std::optional<QString> uploadUrl;
    std::optional<QString> chunkUrl;
    QString fileUrl;
    bool exists = false;
};

// A reply with a status other than 200 becomes a refusal, while a 200 reply whose JSON does not
// decode becomes an error and is therefore tried again.
QCoro::Task<Outcome<std::optional<Presign>>> presignOnce(QJsonObject body) {
    Outcome<ApiReply> reply = co_await APIClient::shared().postAuth(QStringLiteral("/api/upload/presign"), body);
    if (!reply)
        co_return reply.error();
    if (reply->status != 200)
        co_return std::optional<Presign>();
    QString why;
    const std::optional<QJsonObject> obj = Json::parseObject(reply->data, &why);
    if (!obj)
        co_return ApiError::decoding(why);
    Json::Reader r(*obj);
    Presign p;
    p.uploadUrl = r.optString("uploadUrl");
    p.chunkUrl = r.optString("chunkUrl");
    p.fileUrl = r.string("fileUrl");
    p.exists = r.boolean("exists");
    if (!r.ok())
        co_return ApiError::decoding(r.error());
    co_return std::optional<Presign>(p);
}

// Maps replies to outcomes as presignOnce does, so a 200 reply that cannot be decoded makes the
// retry helper send the confirm again.
QCoro::Task<Outcome<std::optional<UploadService::Result>>> confirmOnce(QJsonObject body) {
    Outcome<ApiReply> reply = co_await APIClient::shared().postAuth(QStringLiteral("/api/upload/confirm"), body);
    if (!reply)
        co_return reply.error();
    if (reply->status != 200)
        co_return std::optional<UploadService::Result>();
    QString why;
    const std::optional<QJsonObject> obj = Json::parseObject(reply->data, &why);
    if (!obj)
        co_return ApiError::decoding(why);
    Json::Reader r(*obj);
    UploadService::Result res;
    res.fileUrl = r.string("fileUrl");
    res.thumbUrl = r.optString("thumbUrl");
    if (!r.ok())
        co_return ApiError::decoding(r.error());
    co_return std::optional<UploadService::Result>(res);
}

// One PUT judged by its status: 2xx accepted, 5xx an error (retried), any
// other status a refusal.
QCoro::Task<Outcome<std::optional<bool>>> putOnce(QUrl url, QByteArray bytes, QString mimeType) {
    Outcome<int> status = co_await APIClient::shared().putRaw(url, bytes, mimeType);
    if (!status)
        co_return status.error();
    if (*status >= 200 && *status <= 299)
        co_return std::optional<bool>(true);
    if (*status >= 500 && *status <= 599)
        co_return ApiError::network();
    // Callers test only whether a value is present, so a refusal has to be empty; an optional
    // holding false would pass as accepted.
    co_return std::optional<bool>();
}
}  // namespace

// Adds the part's place to the query the base already has: index 2 of 3 turns "t=1" into
// "t=1&i=2&n=3&last=1". Indexes count from 0. A base without a scheme or host gives none.
std::optional<QUrl> UploadService::partUrl(const QString& base, qint64 index, qint64 count) {
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("i"), QString::number(index));
    query.addQueryItem(QStringLiteral("n"), QString::number(count));
    query.addQueryItem(QStringLiteral("last"), index == count - 1 ? QStringLiteral("1") : QStringLiteral("0"));
    url.setQuery(query);
    return url;
}

// Sends the parts one after another, each with its own three tries. The first part that fails or
// is refused ends the upload; false stands for a refusal or an unusable address.
QCoro::Task<Outcome<bool>> UploadService::uploadInChunks(QString base, QByteArray data, QString mimeType) {
    const qint64 size = data.size();
    // Rounds up so that a short tail gets its own part: 600000 bytes give (600000 + 524287) /
    // 524288 = 2 parts.
    const qint64 count = (size + kPartSize - 1) / kPartSize;
    for (qint64 i = 0; i < count; ++i) {
        // The last part stops at the end of the data: of 600000 bytes, part 1 starts at 524288 and
        // holds 75712.
        const QByteArray part = data.mid(i * kPartSize, qMin((i + 1) * kPartSize, size) - i * kPartSize);
        const std::optional<QUrl> url = partUrl(base, i, count);
        if (!url)
            co_return false;
        Outcome<std::optional<bool>> r = co_await retrying<bool, QUrl, QByteArray, QString>(putOnce, *url, part, mimeType);
        if (!r)
            co_return r.error();
        if (!r.value())
            co_return false;
    }
    co_return true;
}

QCoro::Task<Outcome<std::optional<UploadService::Result>>> UploadService::uploadFile(QByteArray data,
                                                                                     QString mimeType) {
    using Maybe = std::optional<Result>;
    // The hash covers the whole data, also when the bytes then go up in parts.
    const QString key = sha256Hex(data);
    const QJsonObject body{{QStringLiteral("mime_type"), mimeType},
                           {QStringLiteral("size"), static_cast<qint64>(data.size())},
                           {QStringLiteral("sha256"), key}};

    Outcome<std::optional<Presign>> presign = co_await retrying<Presign, QJsonObject>(presignOnce, body);
    if (!presign)
        co_return presign.error();
    if (!presign.value())
        co_return Maybe();
    const Presign p = *presign.value();
    // The service already holds these bytes, so the transfer and the confirm are both skipped, and
    // the result carries no thumbnail address.
    if (p.exists)
        co_return Maybe(Result{p.fileUrl, std::nullopt});

    // Exactly 524288 bytes still go up as one PUT; parts need more than that and a chunk address
    // from the service.
    if (p.chunkUrl && data.size() > kPartSize) {
        Outcome<bool> parts = co_await uploadInChunks(*p.chunkUrl, data, mimeType);
        if (!parts)
            co_return parts.error();
        if (!*parts)
            co_return Maybe();
    } else {
        // A missing upload address becomes an empty QUrl, which is invalid, so it ends as a
        // refusal just like a malformed or relative one.
        const QUrl url = p.uploadUrl ? QUrl(*p.uploadUrl, QUrl::StrictMode) : QUrl();
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            co_return Maybe();
        Outcome<std::optional<bool>> put = co_await retrying<bool, QUrl, QByteArray, QString>(putOnce, url, data, mimeType);
        if (!put)
            co_return put.error();
        if (!put.value())
            co_return Maybe();
    }

    // Reached only once the single PUT or every part has been accepted.
    Outcome<std::optional<Result>> confirm = co_await retrying<Result, QJsonObject>(confirmOnce, body);
    if (!confirm)
        co_return confirm.error();
    co_return confirm.value();
}
