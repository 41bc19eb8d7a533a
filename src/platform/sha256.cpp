/*
 * Hashes the bytes in one call and spells the digest as hex text.
 */
#include "platform/sha256.h"

#include <QCryptographicHash>

QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}
