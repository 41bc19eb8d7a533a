#pragma once
#include <QByteArray>
#include <QString>

// Lower-case hex of the SHA-256 digest of some bytes: 64 characters, the name
// of every content-addressed upload and cache entry.
QString sha256Hex(const QByteArray& data);
