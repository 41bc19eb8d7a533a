/*
 * Talks to the fingerprint service over D-Bus in coroutines that suspend at each call instead of
 * blocking. A scan finds the device, then runs Claim, VerifyStart, the wait, VerifyStop and
 * Release in that order. The wait ends through verifyEnded(), which a final status, the loss of
 * the service or cancel() emits. After a suspension, m_scanId tells a scan whether it is still the
 * current one, and a QPointer whether the object still exists.
 */
#include "settings/fingerprintreader.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>

namespace {
const QString kVerifyMatch = QStringLiteral("verify-match");

QDBusMessage deviceCall(const QString& path, const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(FingerprintReader::kService, path,
                                                    FingerprintReader::kDeviceInterface, method);
    m.setArguments(args);
    return m;
}

bool isError(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }
}  // namespace

QDBusConnection FingerprintReader::systemBus() { return QDBusConnection::systemBus(); }

FingerprintReader::FingerprintReader(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

FingerprintReader::~FingerprintReader() = default;

void FingerprintReader::setBus(const QDBusConnection& bus) {
    cancel();
    m_bus = bus;
}

QCoro::Task<std::optional<QString>> FingerprintReader::defaultDevice(int timeoutMs) {
    if (!m_bus.isConnected())
        co_return std::nullopt;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("GetDefaultDevice"));
    QDBusPendingCall pending = m_bus.asyncCall(call, timeoutMs);
    const QDBusMessage reply = co_await pending;
    if (isError(reply) || reply.arguments().isEmpty())
        co_return std::nullopt;
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<bool> FingerprintReader::isAvailable() {
    QPointer<FingerprintReader> self(this);
    QElapsedTimer elapsed;
    elapsed.start();
    auto deviceOp = defaultDevice(kProbeMs);
    const std::optional<QString> device = co_await deviceOp;
    // Both calls share one time budget: if finding the device took 500 ms, listing the fingers
    // gets the remaining 1500. A spent budget must stop here, because a timeout of -1 would select
    // the D-Bus default.
    const int left = kProbeMs - int(elapsed.elapsed());
    if (!self || !device || left <= 0)
        co_return false;
    QDBusPendingCall pending =
        m_bus.asyncCall(deviceCall(*device, QStringLiteral("ListEnrolledFingers"), {QString()}), left);
    const QDBusMessage reply = co_await pending;
    if (!self || isError(reply) || reply.arguments().isEmpty())
        co_return false;
    co_return !reply.arguments().constFirst().toStringList().isEmpty();
}

QCoro::Task<bool> FingerprintReader::authenticate() {
    QPointer<FingerprintReader> self(this);
    // This also wakes the older scan, which then finds its id outdated and goes on to its
    // clean-up.
    cancel();  // a new scan replaces a running one
    const quint64 scan = ++m_scanId;
    setScanning(true);
    auto deviceOp = defaultDevice(-1);
    const std::optional<QString> device = co_await deviceOp;
    if (!self)
        co_return false;
    // A scan that is no longer current leaves the scanning flag alone: cancel() has cleared it
    // already, or it now belongs to a newer scan.
    if (!device || scan != m_scanId) {
        if (scan == m_scanId)
            setScanning(false);
        co_return false;
    }
    // The copied connection handle serves the clean-up calls even when this object is destroyed or
    // setBus() replaces m_bus during the scan.
    QDBusConnection bus = m_bus;

    bool matched = false;
    QDBusPendingCall claim = bus.asyncCall(deviceCall(*device, QStringLiteral("Claim"), {QString()}));
    const QDBusMessage claimed = co_await claim;
    // A scan cancelled during Claim skips the verification but still reaches the release below.
    if (self && scan == m_scanId && !isError(claimed)) {
        // Listen before starting, so no result can slip past.
        bus.connect(kService, *device, kDeviceInterface, QStringLiteral("VerifyStatus"), this,
                    SLOT(onVerifyStatus(QString, bool)));
        // A service that disappears sends no final status, so without this watcher the wait would
        // last until cancel().
        QDBusServiceWatcher gone(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
        connect(&gone, &QDBusServiceWatcher::serviceUnregistered, this, [this] { emit verifyEnded(false); });
        QDBusPendingCall start = bus.asyncCall(deviceCall(*device, QStringLiteral("VerifyStart"), {QStringLiteral("any")}));
        const QDBusMessage started = co_await start;
        // If cancel() ran during VerifyStart, its verifyEnded() came before the wait began and
        // would be missed; the id comparison catches that case.
        if (self && scan == m_scanId && !isError(started)) {
            auto waitOp = qCoro(this, &FingerprintReader::verifyEnded);
            const std::optional<std::tuple<bool>> ended = co_await waitOp;
            matched = ended && std::get<0>(*ended);
        }
        if (self)
            bus.disconnect(kService, *device, kDeviceInterface, QStringLiteral("VerifyStatus"), this,
                           SLOT(onVerifyStatus(QString, bool)));
    }
    // Always leave the reader as found, whatever happened above.
    QDBusPendingCall stop = bus.asyncCall(deviceCall(*device, QStringLiteral("VerifyStop")));
    // Neither clean-up reply is examined, so a failed stop does not prevent the release.
    co_await stop;
    QDBusPendingCall release = bus.asyncCall(deviceCall(*device, QStringLiteral("Release")));
    co_await release;
    if (!self)
        co_return false;
    const bool current = scan == m_scanId;
    if (current)
        setScanning(false);
    // A match of a cancelled or replaced scan is dropped, yet scanFinished() is still emitted for
    // it, with false.
    matched = matched && current;
    emit scanFinished(matched);
    co_return matched;
}

void FingerprintReader::onVerifyStatus(const QString& result, bool done) {
    // A status that is not final, such as a request to try the finger again, leaves the wait
    // running.
    if (done)
        emit verifyEnded(result == kVerifyMatch);
}

void FingerprintReader::cancel() {
    if (!m_scanning)
        return;
    // The id changes before verifyEnded() is emitted, so the resumed scan sees that it is
    // outdated. isScanning() turns false here, while the reader itself is released later by the
    // scan's coroutine.
    ++m_scanId;
    setScanning(false);
    emit verifyEnded(false);
}

void FingerprintReader::setScanning(bool scanning) {
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
}
