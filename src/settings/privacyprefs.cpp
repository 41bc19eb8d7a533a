#include "settings/privacyprefs.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"

namespace {
const QString kPath = QStringLiteral("/api/settings");
const QString kPrivacy = QStringLiteral("privacy");
const QString kAutodelete = QStringLiteral("autodelete");

void stopTimer(QPointer<QTimer>& timer) {
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer.clear();
}
}  // namespace

PrivacyPrefs& PrivacyPrefs::shared() {
    static PrivacyPrefs* instance = new PrivacyPrefs();
    return *instance;
}

PrivacyPrefs::PrivacyPrefs(QObject* parent) : QObject(parent) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::accountDidSwitch, this, [this](const QVariantMap&) { accountEnded(); });
    center.observe(NotificationName::accountWillSignOut, this, [this](const QVariantMap&) { accountEnded(); });
}

PrivacyPrefs::~PrivacyPrefs() { stopTimers(); }

const QStringList& PrivacyPrefs::keys() {
    static const QStringList list{
        QStringLiteral("last_seen_privacy"), QStringLiteral("groups_privacy"), QStringLiteral("profile_photos_privacy"),
        QStringLiteral("bio_privacy"),       QStringLiteral("voice_privacy"),  QStringLiteral("forwards_privacy"),
        QStringLiteral("messages_privacy"),  kAutodelete,
    };
    return list;
}

QString PrivacyPrefs::defaultFor(const QString& key) {
    return key == kAutodelete ? QStringLiteral("off") : QStringLiteral("everybody");
}

void PrivacyPrefs::set(const QString& key, const QString& value) {
    UserDefaults::standard().setValue(defaultsKey(key), value);
    m_dirty.insert(key);
    stopTimer(m_debounce);
    stopTimer(m_retry);  // the new push carries the keys waiting for a retry too
    m_debounce = Clock::singleShot(kDebounceSeconds, this, [this] {
        m_debounce.clear();
        requestPush();
    });
}

QString PrivacyPrefs::string(const QString& key, const QString& fallback) const {
    return UserDefaults::standard().string(defaultsKey(key)).value_or(fallback);
}

QString PrivacyPrefs::value(const QString& key) const { return string(key, defaultFor(key)); }

bool PrivacyPrefs::isPending(const QString& key) const { return m_dirty.contains(key) || m_inFlight.contains(key); }

void PrivacyPrefs::requestPush() {
    if (m_pushing) {
        m_pushAgain = true;
        return;
    }
    push();
}

QCoro::Task<> PrivacyPrefs::push() {
    if (m_dirty.isEmpty()) {
        emit pushFinished(false);
        co_return;
    }
    QPointer<PrivacyPrefs> self(this);
    const quint64 epoch = m_epoch;
    m_inFlight = m_dirty;
    m_dirty.clear();
    m_pushing = true;

    bool accepted = false;
    auto getOp = APIClient::shared().getAuth(kPath);
    const Outcome<ApiReply> current = co_await getOp;
    if (!self)
        co_return;
    std::optional<QJsonObject> document;
    if (current && current->status == 200)
        document = Json::parseObject(current->data);
    if (epoch != m_epoch) {
        // Another account is active now: these keys were not its choices.
    } else if (!document) {
        m_dirty.unite(m_inFlight);
        scheduleRetry();
    } else {
        QJsonObject merged = document->value(kPrivacy).toObject();
        for (const QString& key : std::as_const(m_inFlight))
            merged.insert(key, value(key));
        auto putOp = APIClient::shared().putAuthRaw(kPath, Json::compact(QJsonObject{{kPrivacy, merged}}));
        const Outcome<ApiReply> put = co_await putOp;
        if (!self)
            co_return;
        if (epoch == m_epoch) {
            accepted = put && put->status == 200;
            if (accepted) {
                m_retryDelay = kFirstRetrySeconds;
            } else {
                m_dirty.unite(m_inFlight);
                scheduleRetry();
            }
        }
    }
    m_inFlight.clear();
    m_pushing = false;
    emit pushFinished(accepted);
    if (m_pushAgain) {
        m_pushAgain = false;
        requestPush();
    }
}

void PrivacyPrefs::scheduleRetry() {
    if (m_debounce || m_retry)
        return;  // a push is on its way anyway
    const double delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, kMaxRetrySeconds);
    const quint64 epoch = m_epoch;
    m_retry = Clock::singleShot(delay, this, [this, epoch] {
        m_retry.clear();
        if (epoch == m_epoch)
            requestPush();
    });
}

void PrivacyPrefs::accountEnded() {
    ++m_epoch;
    stopTimers();
    m_dirty.clear();
    m_inFlight.clear();  // a push under way sends nothing (it checks the account)
    m_pushAgain = false;
    m_retryDelay = kFirstRetrySeconds;
    UserDefaults& defaults = UserDefaults::standard();
    for (const QString& key : keys())
        defaults.remove(defaultsKey(key));
}

void PrivacyPrefs::stopTimers() {
    stopTimer(m_debounce);
    stopTimer(m_retry);
}
