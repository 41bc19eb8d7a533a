#pragma once
#include <QObject>

// Stands where handling of call pushes would go; it holds nothing and does
// nothing. The application creates it at launch.
class VoIPPushManager : public QObject {
    Q_OBJECT
public:
    static VoIPPushManager& shared();

private:
    VoIPPushManager() = default;
};
