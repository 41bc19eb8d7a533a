/*
 * Keeps privacy choices in user defaults and carries changed ones to the service by reading its
 * settings, merging and putting them back. A key goes from m_dirty to m_inFlight when a push
 * starts, and returns to m_dirty if that push fails. Its copy on disk is dropped only after an
 * accepted put. Each wait in push() may see the account change or the object destroyed, so m_epoch
 * and a QPointer are checked after it.
 */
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

// Clears the pointer at once because deleteLater() leaves the timer alive until the event loop
// runs, and a non-null pointer is read elsewhere as a push still to come.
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

const QString PrivacyPrefs::kPendingKey = QStringLiteral("privacy.pending");

PrivacyPrefs::PrivacyPrefs(QObject* parent) : QObject(parent) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The account switched from keeps its pending choices on disk for its
    // next session; one that signs out leaves nothing behind.
    center.observe(NotificationName::accountDidSwitch, this, [this](const QVariantMap&) { accountEnded(); });
    center.observe(NotificationName::accountWillSignOut, this, [this](const QVariantMap& info) {
        const QVariant owner = info.value(QStringLiteral("ownerId"));
        // Without a string owner id there is no entry to name, so the disk is left as it is.
        if (owner.typeId() == QMetaType::QString)
            forgetOnDisk(owner.toString());
        accountEnded();
    });
}

PrivacyPrefs::~PrivacyPrefs() { stopTimers(); }

const QStringList& PrivacyPrefs::keys() {
    // accountEnded() resets exactly these keys; a choice stored under a key not listed here would
    // stay behind for the next account.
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

// Missing or unparsable data, or an account without an entry, gives an empty object.
QJsonObject PrivacyPrefs::pendingOnDisk(const QString& accountId) {
    const std::optional<QJsonObject> all = Json::parseObject(UserDefaults::standard().data(kPendingKey));
    return all ? all->value(accountId).toObject() : QJsonObject();
}


namespace {
QJsonObject allPendingOnDisk() {
    return Json::parseObject(UserDefaults::standard().data(PrivacyPrefs::kPendingKey)).value_or(QJsonObject());
}

void writePendingOnDisk(const QJsonObject& all) {
    UserDefaults& defaults = UserDefaults::standard();
    if (all.isEmpty())
        defaults.remove(PrivacyPrefs::kPendingKey);
    else
        defaults.setValue(PrivacyPrefs::kPendingKey, QString::fromUtf8(Json::compact(all)));
}
}  // namespace

// An empty `value` drops the key. An account's entry goes with its last key, and the whole default
// goes with the last account, so an entry that exists holds at least one choice.
void PrivacyPrefs::keepOnDisk(const QString& accountId, const QString& key, const std::optional<QString>& value) {
    QJsonObject all = allPendingOnDisk();
    QJsonObject mine = all.value(accountId).toObject();
    if (value)
        mine.insert(key, *value);
    else if (mine.contains(key))
        mine.remove(key);
    else
        return;
    if (mine.isEmpty())
        all.remove(accountId);
    else
        all.insert(accountId, mine);
    writePendingOnDisk(all);
}

void PrivacyPrefs::forgetOnDisk(const QString& accountId) {
    QJsonObject all = allPendingOnDisk();
    if (!all.contains(accountId))
        return;
    all.remove(accountId);
    writePendingOnDisk(all);
}

// Changes at 0 s and 0.5 s lead to one push at 1.3 s, since each call restarts the 0.8 s wait.
void PrivacyPrefs::set(const QString& key, const QString& value) {
    UserDefaults::standard().setValue(defaultsKey(key), value);
    keepOnDisk(APIClient::activeAccountId(), key, value);
    m_dirty.insert(key);
    stopTimer(m_debounce);
    stopTimer(m_retry);  // the new push carries the keys waiting for a retry too
    m_debounce = Clock::singleShot(kDebounceSeconds, this, [this] {
        // Cleared before the push, so that scheduleRetry() does not take the fired timer for one
        // still waiting.
        m_debounce.clear();
        requestPush();
    });
}

QString PrivacyPrefs::string(const QString& key, const QString& fallback) const {
    return UserDefaults::standard().string(defaultsKey(key)).value_or(fallback);
}

QString PrivacyPrefs::value(const QString& key) const { return string(key, defaultFor(key)); }

// The disk is asked too because choices from an earlier run are in neither set until
// resumePending() has put them back.
bool PrivacyPrefs::isPending(const QString& key) const {
    return m_dirty.contains(key) || m_inFlight.contains(key) ||
           pendingOnDisk(APIClient::activeAccountId()).contains(key);
}

void PrivacyPrefs::resumePending() {
    const QJsonObject kept = pendingOnDisk(APIClient::activeAccountId());
    bool any = false;
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
        if (!it.value().isString() || m_dirty.contains(it.key()) || m_inFlight.contains(it.key()))
            continue;  // a choice of this session is newer
        UserDefaults::standard().setValue(defaultsKey(it.key()), it.value().toString());
        m_dirty.insert(it.key());
        any = true;
    }
    // With a debounce running, the keys just added to m_dirty go out with its push.
    if (!any || m_debounce)
        return;
    stopTimer(m_retry);
    m_retryDelay = kFirstRetrySeconds;
    requestPush();
}

void PrivacyPrefs::requestPush() {
    if (m_pushing) {
        // However many requests come during a push, one more push follows, as it takes all of
        // m_dirty.
        m_pushAgain = true;
        return;
    }
    push();
}

QCoro::Task<> PrivacyPrefs::push() {
    // A retry can come due after another push has already taken its keys.
    if (m_dirty.isEmpty()) {
        emit pushFinished(false);
        co_return;
    }
    QPointer<PrivacyPrefs> self(this);
    const quint64 epoch = m_epoch;
    // Held from the start, so that the accepted keys are dropped from the entry of the account
    // that sent them.
    const QString account = APIClient::activeAccountId();
    // Emptying m_dirty here lets a set() made during the requests show up as a new change that
    // needs another push.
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
        // Values are read now, not when the push began, so the latest choice is sent. If the
        // service has {"bio_privacy": "nobody", "x": 1} and only groups_privacy changed to
        // "contacts", the put holds all three members.
        QJsonObject merged = document->value(kPrivacy).toObject();
        for (const QString& key : std::as_const(m_inFlight))
            merged.insert(key, value(key));
        auto putOp = APIClient::shared().putAuthRaw(kPath, Json::compact(QJsonObject{{kPrivacy, merged}}));
        const Outcome<ApiReply> put = co_await putOp;
        if (!self)
            co_return;
        // If the account was switched during the put, the answer is ignored and the disk entry
        // stays, so its next session sends those keys again.
        if (epoch == m_epoch) {
            accepted = put && put->status == 200;
            if (accepted) {
                m_retryDelay = kFirstRetrySeconds;
                // Taken: no longer kept, unless changed again meanwhile.
                for (const QString& key : std::as_const(m_inFlight))
                    if (!m_dirty.contains(key))
                        keepOnDisk(account, key, std::nullopt);
            } else {
                // A union, because set() may have added newer keys to m_dirty during the requests.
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

// Successive failures wait 5, 10, 20, 40, 80, 160 and then 300 s, where the cap replaces 320. An
// accepted push or resumed choices start again at 5 s.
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
    // m_pushing is left alone: a push under way still has to finish, and one asked for by the next
    // account waits for it through m_pushAgain.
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
