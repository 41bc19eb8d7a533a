#pragma once
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <functional>

#include "session/apierror.h"

// One refresh in flight, joined by every request that waits for it.
class RefreshGatePending : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<Outcome<QString>> result;
signals:
    void finished();
};

// Lets one token refresh serve every request waiting for it. Refreshes are
// kept per account: a request is only ever resent with its own account's token.
class RefreshGate : public QObject {
    Q_OBJECT
public:
    using Operation = std::function<QCoro::Task<Outcome<QString>>()>;

    // Joins the refresh running for the account, or starts one with `operation`.
    QCoro::Task<Outcome<QString>> run(const QString& accountId, Operation operation);
    bool isRunning(const QString& accountId) const { return m_inFlight.contains(accountId); }

private:
    QHash<QString, QSharedPointer<RefreshGatePending>> m_inFlight;
};
