#pragma once
#include <QString>
#include <QTemporaryDir>

// Per-test-process isolation: user defaults, secret items and app data live
// in a temporary folder, never in the developer's real settings or keyring.
// Secret items go to a private file there (SecretStore::useFile), so test
// processes running side by side never share the desktop's Secret Service.
class TestEnv {
public:
    TestEnv();
    QString path() const { return m_dir.path(); }
    QString secretsFile() const;  // <path>/secrets.json
    // Clears the defaults and the secret file between test functions, and
    // points the secret store back at that file.
    void reset();

private:
    QTemporaryDir m_dir;
};
