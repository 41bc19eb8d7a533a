#pragma once
#include <QtGlobal>
#include <array>
#include <optional>

// Judges received audio packets by their transit: the time they arrived less
// the time their RTP timestamp names. The stream's floor is the least transit
// of its recent packets; a packet whose transit exceeds the floor by more
// than the allowance (what the jitter buffer holds) arrived too late to be
// played in its place.
//
// After the process was held up, what piled up in the socket arrives at once
// with old timestamps. Let through, it would make the jitter buffer time the
// stream from those stale packets: the peer's sound would play as late as
// the stop was long, then jump back. Dropped here, it becomes a loss the
// decoder conceals and the newest sound plays on time. A stream whose transit
// really moved (another network path, the sender's clock) keeps arriving
// paced at its new transit: after ten such packets in a row the floor
// follows it. The floor is taken over the last packets let through, not over
// time, so a stop of any length is judged against the stream before it.
class LatePacketFilter {
public:
    explicit LatePacketFilter(qint64 allowanceNs, int clockRate = 48000);

    // Whether to let the packet through. Calls come from one thread.
    bool accept(quint32 ssrc, quint32 rtpTimestamp, qint64 arrivalNs);
    quint64 dropped() const { return m_dropped; }

    static constexpr int kBlockPackets = 50;  // a second of 20 ms packets
    static constexpr int kBlocks = 5;         // the floor covers the last five
    static constexpr int kPacedRun = 10;

private:
    void restart(quint32 ssrc, quint32 rtpTimestamp);
    void keep(qint64 transit);

    qint64 m_allowance;
    int m_clockRate;
    std::optional<quint32> m_ssrc;
    quint32 m_lastTimestamp = 0;
    qint64 m_extended = 0;  // the last timestamp, unwrapped
    std::array<qint64, kBlocks> m_blockFloors{};
    int m_blocksFilled = 0;  // of m_blockFloors, the oldest overwritten first
    int m_nextBlock = 0;
    qint64 m_current = 0;  // the floor of the block being filled
    int m_inCurrent = 0;
    std::array<qint64, kPacedRun> m_late{};  // the transits of the late run
    int m_lateRun = 0;
    quint64 m_dropped = 0;
};
