#pragma once
#include <QString>

// The display-name rule for a person: a non-empty user name as it stands,
// else first and last name joined and trimmed, else "User".
QString personDisplayName(const QString* username, const QString* firstName, const QString* lastName);

template <class Opt>
QString personDisplayName(const Opt& username, const Opt& firstName, const Opt& lastName) {
    return personDisplayName(username ? &*username : nullptr, firstName ? &*firstName : nullptr,
                             lastName ? &*lastName : nullptr);
}
