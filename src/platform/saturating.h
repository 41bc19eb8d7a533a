#pragma once
#include <QtGlobal>
#include <algorithm>
#include <limits>

// Arithmetic on counts and positions taken from the service, which may hold
// any 64-bit value: results stop at the type's ends instead of wrapping.
namespace Saturating {
inline qint64 add(qint64 a, qint64 b) {
    qint64 out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return out;
}

inline qint64 subtract(qint64 a, qint64 b) {
    qint64 out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return out;
}

// How many lie between two positions: never below 0.
inline qint64 countBetween(qint64 from, qint64 to) { return std::max<qint64>(0, subtract(to, from)); }
}  // namespace Saturating
