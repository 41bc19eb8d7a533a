#include "support/testenv.h"

#include <QFile>

#include "platform/secretstore.h"
#include "platform/userdefaults.h"

TestEnv::TestEnv() {
    // Standard locations follow these variables (Qt's test mode would send
    // them to ~/.qttest instead, shared by every test process).
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
    UserDefaults::standard().useFile(m_dir.path() + QStringLiteral("/defaults.json"));
    UserDefaults::standard().clear();
    SecretStore::useFile(secretsFile());
}

QString TestEnv::secretsFile() const { return m_dir.path() + QStringLiteral("/secrets.json"); }

void TestEnv::reset() {
    UserDefaults::standard().clear();
    QFile::remove(secretsFile());
    SecretStore::useFile(secretsFile());
}
