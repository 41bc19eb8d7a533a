/*
 * Keeps the theme and a few other preferences in step with the settings document at /api/settings.
 * A change signalled by the theme manager goes through scheduleSync(), which gathers bursts, to
 * pushToServer(). In the other direction fetchAndApplySettings() reads the document and
 * applyDocument() stores its parts. m_isApplyingRemote keeps received values from being scheduled
 * for a push, and m_lastSyncedSnapshot lets a push with nothing new be skipped. The folder
 * position and the privacy choices are only received here; the push carries the theme object
 * alone.
 */
#include "app/settingssync.h"

#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "style/thememanager.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "settings/privacyprefs.h"

namespace {
const QString kPath = QStringLiteral("/api/settings");
const QString kThemeKey = QStringLiteral("brelo_theme");
const QString kAllPositionKey = QStringLiteral("chats_folder_all_position");
const QString kPrivacyKey = QStringLiteral("privacy");
// Put before a member name of the document's privacy object to form its key in the user defaults.
const QString kPrivacyPrefix = QStringLiteral("privacy.");

// Members of the theme object.
const QString kAccentHue = QStringLiteral("accentHue");
const QString kAccentSat = QStringLiteral("accentSat");
const QString kAccentBri = QStringLiteral("accentBri");
const QString kAccentPreset = QStringLiteral("accentPreset");
const QString kBgHue = QStringLiteral("bgHue");
const QString kBgSat = QStringLiteral("bgSat");
const QString kBgBri = QStringLiteral("bgBri");
const QString kBgPreset = QStringLiteral("bgPreset");
const QString kFontSize = QStringLiteral("fontSize");
const QString kBubbleCorners = QStringLiteral("bubbleCorners");
const QString kNotifications = QStringLiteral("notifications");
const QString kHaptics = QStringLiteral("haptics");

// A stored size: the default when it is 0 or absent.
double sizeOrDefault(const Setting<double>& setting) {
    const double v = setting.get();
    return v == 0 ? setting.fallback() : v;
}

// A stored switch: its Bool, else the default.
bool switchOrDefault(const Setting<bool>& setting) {
    // The type is checked because toBool() would also convert a stored number or string.
    const QVariant v = UserDefaults::standard().value(setting.key());
    return v.typeId() == QMetaType::Bool ? v.toBool() : setting.fallback();
}

bool knownPreset(const QList<ThemeManager::ColorPreset>& presets, const QString& id) {
    // Accepted without a look at the list, for colours that follow no preset.
    if (id == QLatin1String("custom"))
        return true;
    return std::any_of(presets.cbegin(), presets.cend(),
                       [&](const ThemeManager::ColorPreset& p) { return p.id == id; });
}
}  // namespace

SettingsSync& SettingsSync::shared() {
    // Created on first use and not deleted, so no destructor runs for it at exit.
    static SettingsSync* sync = new SettingsSync(&ThemeManager::shared());
    return *sync;
}

SettingsSync::SettingsSync(ThemeManager* theme, QObject* parent) : QObject(parent), m_theme(theme) {
    // Without a theme manager nothing schedules a push from here, and the colour members are
    // neither sent nor applied.
    if (theme)
        connect(theme, &ThemeManager::syncScheduled, this, &SettingsSync::scheduleSync);
}

void SettingsSync::scheduleSync() {
    if (m_isApplyingRemote)
        return;
    // Each new request restarts the delay, so a burst, such as dragging a colour slider, ends in
    // one push kPushDelaySeconds after its last change.
    if (m_syncTimer) {
        m_syncTimer->stop();
        m_syncTimer->deleteLater();
    }
    m_syncTimer = Clock::singleShot(kPushDelaySeconds, this, [this] {
        // Forgotten before the push, so that a later scheduleSync() does not stop and delete a
        // timer that has already fired.
        m_syncTimer.clear();
        pushToServer();
    });
}

// Serves both as the body of a push and as the snapshot to compare with, so a member added here
// also takes part in deciding whether there is something to send.
QJsonObject SettingsSync::toServerDict() const {
    QJsonObject out;
    if (m_theme) {
        out.insert(kAccentHue, m_theme->accentHue());
        out.insert(kAccentSat, m_theme->accentSaturation());
        out.insert(kAccentBri, m_theme->accentBrightness());
        out.insert(kAccentPreset, m_theme->accentPreset());
        out.insert(kBgHue, m_theme->appHue());
        out.insert(kBgSat, m_theme->appSaturation());
        out.insert(kBgBri, m_theme->appBrightness());
        out.insert(kBgPreset, m_theme->bgPreset());
    }
    out.insert(kFontSize, sizeOrDefault(SettingKeys::fontSize));
    out.insert(kBubbleCorners, sizeOrDefault(SettingKeys::bubbleCorners));
    out.insert(kNotifications, switchOrDefault(SettingKeys::notifications));
    out.insert(kHaptics, switchOrDefault(SettingKeys::haptics));
    return out;
}

void SettingsSync::applyFromServer(const QJsonObject& theme) {
    // Must stay set until the last setter has run: a setter that signals a change would otherwise
    // schedule a push of what was just received. There is no early return before it is cleared.
    m_isApplyingRemote = true;
    QStringList skipped;
    // Each member is taken only with its expected type; a missing member
    // leaves its setting as it is.
    auto number = [&](const QString& key, double low, double high, auto apply) {
        const QJsonValue v = theme.value(key);
        if (v.isUndefined())
            return;
        // An accentHue of 1.7 is stored as 1 and one of -0.2 as 0, while the string "0.5" or a
        // null is skipped and named in the log.
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            skipped << key;
            return;
        }
        apply(std::clamp(v.toDouble(), low, high));
    };
    auto preset = [&](const QString& key, const QList<ThemeManager::ColorPreset>& presets, auto apply) {
        const QJsonValue v = theme.value(key);
        if (v.isUndefined())
            return;
        if (!v.isString() || !knownPreset(presets, v.toString())) {
            skipped << key;
            return;
        }
        apply(v.toString());
    };
    auto flag = [&](const QString& key, const Setting<bool>& setting) {
        const QJsonValue v = theme.value(key);
        if (v.isUndefined())
            return;
        if (!v.isBool()) {
            skipped << key;
            return;
        }
        setting.set(v.toBool());
    };
    auto size = [](const Setting<double>& setting) {
        // Holds the setting by reference, which is enough because number() calls it before
        // returning.
        return [&setting](double v) { setting.set(v); };
    };

    ThemeManager* t = m_theme.data();
    if (t) {
        number(kAccentHue, 0, 1, [t](double v) { t->setAccentHue(v); });
        number(kAccentSat, 0, 1, [t](double v) { t->setAccentSaturation(v); });
        number(kAccentBri, 0, 1, [t](double v) { t->setAccentBrightness(v); });
        preset(kAccentPreset, ThemeManager::accentPresets(), [t](const QString& v) { t->setAccentPreset(v); });
        number(kBgHue, 0, 1, [t](double v) { t->setAppHue(v); });
        number(kBgSat, 0, 1, [t](double v) { t->setAppSaturation(v); });
        number(kBgBri, 0, 1, [t](double v) { t->setAppBrightness(v); });
        preset(kBgPreset, ThemeManager::bgPresets(), [t](const QString& v) { t->setBgPreset(v); });
    }
    number(kFontSize, kMinFontSize, kMaxFontSize, size(SettingKeys::fontSize));
    number(kBubbleCorners, kMinBubbleCorners, kMaxBubbleCorners, size(SettingKeys::bubbleCorners));
    flag(kNotifications, SettingKeys::notifications);
    flag(kHaptics, SettingKeys::haptics);

    m_isApplyingRemote = false;
    // What was just received (as applied) counts as being on the service.
    m_lastSyncedSnapshot = toServerDict();
    if (!skipped.isEmpty())
        Log::ws().error(QStringLiteral("Settings: ignored brelo_theme keys: %1").arg(skipped.join(QLatin1Char(','))));
}

QCoro::Task<> SettingsSync::fetchAndApplySettings() {
    QPointer<SettingsSync> self(this);
    // Remembered before the wait, since the active account can change while the request is under
    // way.
    const QString account = APIClient::activeAccountId();
    const Outcome<ApiReply> reply = co_await APIClient::shared().getAuth(kPath);
    // This object may have been destroyed during the wait, so no member is touched before the
    // check.
    if (!self)
        co_return;
    // The document of an account that is no longer the active one is dropped.
    if (APIClient::activeAccountId() != account)
        co_return;
    if (!reply) {
        Log::ws().error(QStringLiteral("Settings fetch failed: %1").arg(reply.error().description()));
        co_return;
    }
    if (reply->status != 200)
        co_return;
    QString parseError;
    const std::optional<QJsonDocument> doc = Json::parse(reply->data, &parseError);
    if (!doc) {
        Log::ws().error(QStringLiteral("Settings fetch failed: %1").arg(parseError));
        co_return;
    }
    if (!doc->isObject())
        co_return;
    applyDocument(doc->object());
}

// The theme, the folder position and the privacy choices are handled independently: a part that is
// missing or of the wrong type leaves its stored values alone and does not stop the others.
void SettingsSync::applyDocument(const QJsonObject& document) {
    const QJsonValue theme = document.value(kThemeKey);
    if (theme.isObject()) {
        applyFromServer(theme.toObject());
        Log::ws().error(QStringLiteral("Settings: fetched from server, %1 keys").arg(theme.toObject().size()));
    } else {
        Log::ws().error(QStringLiteral("Settings: no brelo_theme key, raw keys: %1")
                            .arg(document.keys().join(QLatin1Char(','))));
    }

    const std::optional<qint64> position = Json::exactInt64(document.value(kAllPositionKey));
    // Keeps to the range of int although the setting is given 64 bits: 3000000000 is ignored,
    // being above 2147483647.
    if (position && *position >= std::numeric_limits<int>::min() && *position <= std::numeric_limits<int>::max())
        SettingKeys::allFolderPosition.set(*position);

    UserDefaults& defaults = UserDefaults::standard();
    const QJsonValue privacy = document.value(kPrivacyKey);
    if (privacy.isObject()) {
        const QJsonObject values = privacy.toObject();
        QStringList skipped;
        qsizetype unknown = 0;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            // Only the choices this app has are stored: the service may send
            // any number of other members, and they would stay in the user
            // defaults for good. (They still go back unchanged with a push,
            // which merges into the service's own copy.)
            if (!PrivacyPrefs::keys().contains(it.key())) {
                // Unknown members are only counted, which keeps the log line short however many
                // there are.
                ++unknown;
                continue;
            }
            // Scalars are kept as received; null, lists and objects are no
            // privacy choice and are left out.
            const QJsonValue v = it.value();
            if (!(v.isString() || v.isDouble() || v.isBool())) {
                skipped << it.key();
                continue;
            }
            // A choice made here and not yet accepted by the service stays as the user set it.
            if (PrivacyPrefs::shared().isPending(it.key()))
                continue;
            defaults.setValue(kPrivacyPrefix + it.key(), v.toVariant());
        }
        if (!skipped.isEmpty())
            Log::ws().error(QStringLiteral("Settings: ignored privacy keys: %1").arg(skipped.join(QLatin1Char(','))));
        if (unknown > 0)
            Log::ws().error(QStringLiteral("Settings: ignored %1 unknown privacy keys").arg(unknown));
    }
}

QCoro::Task<> SettingsSync::pushToServer() {
    // One push runs at a time. A call made meanwhile only leaves a mark and emits no
    // pushFinished() of its own; the running push emits it and schedules another.
    if (m_isPushing) {
        m_needsRepush = true;
        co_return;
    }
    const QJsonObject snapshot = toServerDict();
    // With no snapshot yet, the push always goes out. When nothing differs, pushFinished() is
    // still emitted, so a listener is not left waiting.
    if (m_lastSyncedSnapshot && *m_lastSyncedSnapshot == snapshot) {
        emit pushFinished();
        co_return;
    }
    m_isPushing = true;
    QPointer<SettingsSync> self(this);
    const QString account = APIClient::activeAccountId();
    // The body is built from `snapshot`, not read again later, so what is sent and what is
    // recorded as synced are the same values.
    const QByteArray body = Json::compact(QJsonObject{{kThemeKey, snapshot}});
    const Outcome<ApiReply> reply = co_await APIClient::shared().putAuthRaw(kPath, body);
    if (!self)
        co_return;
    // After a failure or another status the last synced snapshot stays as it was, so the next push
    // sends these values again; no retry is scheduled here.
    if (!reply) {
        Log::ws().error(QStringLiteral("Settings push failed: %1").arg(reply.error().description()));
    } else if (reply->status == 200) {
        // Only the document of the account still active counts as synced.
        if (APIClient::activeAccountId() == account)
            m_lastSyncedSnapshot = snapshot;
        Log::ws().error(QStringLiteral("Settings: pushed to server"));
    }
    // Cleared before another push is scheduled, or that one would find a push still running and
    // only set the mark again.
    m_isPushing = false;
    if (m_needsRepush) {
        m_needsRepush = false;
        // Goes through the delay again, and the new push takes a fresh snapshot with the changes
        // made during this one.
        scheduleSync();
    }
    // Emitted after failures too, and even when another push has just been scheduled, so it tells
    // that a push has ended, not that the latest values have arrived.
    emit pushFinished();
}
