#include "calls/latepackets.h"

#include <algorithm>

LatePacketFilter::LatePacketFilter(qint64 allowanceNs, int clockRate)
    : m_allowance(allowanceNs), m_clockRate(std::max(1, clockRate)) {}

void LatePacketFilter::restart(quint32 ssrc, quint32 rtpTimestamp) {
    m_ssrc = ssrc;
    m_lastTimestamp = rtpTimestamp;
    m_extended = rtpTimestamp;
    m_blocksFilled = 0;
    m_nextBlock = 0;
    m_inCurrent = 0;
    m_lateRun = 0;
}

void LatePacketFilter::keep(qint64 transit) {
    m_current = m_inCurrent == 0 ? transit : std::min(m_current, transit);
    if (++m_inCurrent < kBlockPackets)
        return;
    m_blockFloors[m_nextBlock] = m_current;
    m_nextBlock = (m_nextBlock + 1) % kBlocks;
    m_blocksFilled = std::min(m_blocksFilled + 1, kBlocks);
    m_inCurrent = 0;
}

bool LatePacketFilter::accept(quint32 ssrc, quint32 rtpTimestamp, qint64 arrivalNs) {
    if (m_ssrc != ssrc)
        restart(ssrc, rtpTimestamp);
    m_extended += qint32(rtpTimestamp - m_lastTimestamp);
    m_lastTimestamp = rtpTimestamp;
    const qint64 transit = arrivalNs - m_extended * 1000000000LL / m_clockRate;

    std::optional<qint64> floor;
    if (m_inCurrent > 0)
        floor = m_current;
    for (int i = 0; i < m_blocksFilled; ++i)
        floor = std::min(floor.value_or(m_blockFloors[i]), m_blockFloors[i]);
    if (!floor || transit <= *floor + m_allowance) {
        m_lateRun = 0;
        keep(transit);
        return true;
    }
    // Late. Ten in a row whose transits agree are a stream that moved, not
    // packets that piled up (those are stamped 20 ms apart and arrive at once).
    m_late[m_lateRun % kPacedRun] = transit;
    ++m_lateRun;
    if (m_lateRun >= kPacedRun) {
        const auto [low, high] = std::minmax_element(m_late.begin(), m_late.end());
        if (*high - *low <= m_allowance / 2) {
            const qint64 newFloor = *low;
            m_blocksFilled = 0;
            m_nextBlock = 0;
            m_inCurrent = 0;
            m_lateRun = 0;
            keep(newFloor);
            keep(transit);
            return true;
        }
    }
    ++m_dropped;
    return false;
}
