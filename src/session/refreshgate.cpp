#include "session/refreshgate.h"

#include <QCoroSignal>


QCoro::Task<Outcome<QString>> RefreshGate::run(const QString& accountId, Operation operation) {
    if (QSharedPointer<RefreshGatePending> pending = m_inFlight.value(accountId)) {
        if (!pending->done)
            co_await qCoro(pending.data(), &RefreshGatePending::finished);
        // A copy for each joiner: QCoro moves from a plain lvalue given to
        // co_return, which would leave the next joiner an empty token.
        co_return Outcome<QString>(*pending->result);
    }
    auto pending = QSharedPointer<RefreshGatePending>::create();
    m_inFlight.insert(accountId, pending);
    Outcome<QString> outcome = co_await operation();
    pending->result = outcome;
    pending->done = true;
    if (m_inFlight.value(accountId) == pending)
        m_inFlight.remove(accountId);
    emit pending->finished();
    co_return outcome;
}

