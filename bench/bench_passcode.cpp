// The lock's check of a typed passcode: the application's path (the stored
// record read, parsed, the key derived on a worker thread and compared)
// against a bare key derivation with the same parameters. The two sides
// alternate, seven runs each, and their medians are compared. The process
// keeps to one of the cores it was given (the subject derives on a worker
// thread, the reference on the main thread): on two cores the ratio read
// anything from 0.82 to 1.42 for the same work, and 1.0 with both on one.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QPasswordDigestor>
#include <QStringList>
#include <cstdio>

#include "timedsides.h"

#include "settings/passcodemanager.h"

int main(int argc, char** argv) {
    TimedSides::keepToOneCore();
    QCoreApplication app(argc, argv);
    QHash<QString, QString> items;
    PasscodeManager::Store store{
        [&](const QString& k) -> std::optional<QString> {
            if (!items.contains(k))
                return std::nullopt;
            return items.value(k);
        },
        [&](const QString& k, const QString& v) { items.insert(k, v); },
        [&](const QString& k) { items.remove(k); },
    };
    PasscodeManager manager(store);
    if (!manager.storePasscode(QStringLiteral("4711")))
        return 1;
    const QStringList parts = items.value(manager.key()).split(QLatin1Char('$'));
    const QByteArray salt = QByteArray::fromBase64(parts.value(2).toLatin1());
    const int iterations = parts.value(1).toInt();

    QByteArray bare;
    bool ok = true;
    const TimedSides::Medians m = TimedSides::alternate(
        7,
        [&] {
            bare = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, QByteArrayLiteral("4711"), salt,
                                                      iterations, 32);
        },
        [&] { ok = QCoro::waitFor(manager.verify(QStringLiteral("4711"))) && ok; });
    if (!ok || bare.isEmpty())
        return 1;

    std::printf("pbkdf2 bare %.1f ms (%d iterations, median of %d)\n", m.reference, iterations, m.runs);
    std::printf("passcode verify %.1f ms (median of %d)\n", m.subject, m.runs);
    TimedSides::printRatio("passcode_verify", m.subject, m.reference, 1.2);
    return 0;
}
