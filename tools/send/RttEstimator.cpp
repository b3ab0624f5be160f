/*
 * Smooths microsecond round-trip samples into a mean and a variance and derives the retransmission
 * timeout from them; backOff doubles the timeout up to kMaxRtoUs.
 */
#include "RttEstimator.h"

#include <algorithm>

namespace nv::send {

void RttEstimator::addSample(qint64 rttUs)
{
    // The floor of 1 keeps m_srttUs at least 1 after any sample, so a zero below can only mean
    // that no sample has arrived yet.
    rttUs = std::max<qint64>(rttUs, 1);
    if (m_srttUs == 0) {
        m_srttUs = rttUs;
        m_rttVarUs = rttUs / 2;
    } else {
        const qint64 deviation = m_srttUs > rttUs ? m_srttUs - rttUs : rttUs - m_srttUs;
        m_rttVarUs = (3 * m_rttVarUs + deviation) / 4;
        m_srttUs = (7 * m_srttUs + rttUs) / 8;
    }
    m_rtoUs = std::clamp(m_srttUs + 4 * m_rttVarUs, m_minRtoUs, kMaxRtoUs);
}

void RttEstimator::backOff() { m_rtoUs = std::min(m_rtoUs * 2, kMaxRtoUs); }

} // namespace nv::send
