#pragma once
#include <QString>
#include <QTemporaryDir>

// Per-test-process isolation: user defaults, secret items and app data live
// in a temporary folder, never in the developer's real settings.
class TestEnv {
public:
    TestEnv();
    QString path() const { return m_dir.path(); }
    // Clears the defaults and the fallback secret file between test functions.
    void reset();

private:
    QTemporaryDir m_dir;
};
