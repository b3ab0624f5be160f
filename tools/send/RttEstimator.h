#pragma once

#include <QtGlobal>

#include <algorithm>

namespace nv::send {

// Retransmission timeout from measured round trips (RFC 6298 smoothing), in microseconds. Samples come only
// from datagrams sent once, so a retransmission's ambiguous answer never skews the estimate.
class RttEstimator
{
public:
    static constexpr qint64 kInitialRtoUs = 500'000;
    static constexpr qint64 kMinRtoUs = 20'000;
    static constexpr qint64 kMaxRtoUs = 4'000'000;

    RttEstimator() = default;
    // A path that never loses data in transit (a TCP relay) loses a chunk only when a peer drops it: a higher
    // floor keeps a pause of the receiver from being taken for a loss.
    explicit RttEstimator(qint64 minRtoUs)
        : m_minRtoUs(std::clamp(minRtoUs, qint64(1), kMaxRtoUs)), m_rtoUs(std::max(kInitialRtoUs, m_minRtoUs))
    {
    }

    void addSample(qint64 rttUs);
    // After a timeout: twice the timeout until the next sample, as a congested path needs.
    void backOff();

    qint64 rtoUs() const { return m_rtoUs; }
    qint64 smoothedRttUs() const { return m_srttUs; } // 0 before the first sample

private:
    qint64 m_minRtoUs = kMinRtoUs;
    qint64 m_srttUs = 0;
    qint64 m_rttVarUs = 0;
    qint64 m_rtoUs = kInitialRtoUs;
};

} // namespace nv::send
