#pragma once
#include <QHash>
#include <QString>
#include <memory>

#include "settings/passcodemanager.h"

// Secret items in memory for one test, with switches that make the store
// silently drop writes or removals, as a broken keyring would.
struct MemoryStore {
    QHash<QString, QString> items;
    bool refuseWrites = false;
    bool refuseRemovals = false;

    PasscodeManager::Store store() {
        return {[this](const QString& k) -> std::optional<QString> {
                    if (!items.contains(k))
                        return std::nullopt;
                    return items.value(k);
                },
                [this](const QString& k, const QString& v) {
                    if (!refuseWrites)
                        items.insert(k, v);
                },
                [this](const QString& k) {
                    if (!refuseRemovals)
                        items.remove(k);
                }};
    }
};
