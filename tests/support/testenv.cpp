#include "support/testenv.h"

#include <QStandardPaths>

#include "platform/clock.h"
#include "platform/userdefaults.h"

TestEnv::TestEnv() {
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
    UserDefaults::standard().useFile(m_dir.path() + QStringLiteral("/defaults.json"));
    UserDefaults::standard().clear();
}

void TestEnv::reset() { UserDefaults::standard().clear(); }
