/*
 * Keeps a ring of slots, one per chunk index modulo maxWindow, plus a deque of transmissions in
 * send order, each numbered with a rising sequence. markSent appends to the deque. acknowledge
 * marks the slot, raises the highest acknowledged sequence, grows the window and slides the base.
 * takeLosses pops transmissions from the front that were overtaken by three sequences or timed
 * out. Entries whose chunk was since acknowledged, taken as lost or sent again are stale; they are
 * dropped lazily from the front, as isCurrent decides.
 */
#include "ChunkWindow.h"

#include <algorithm>

namespace nv::send {

ChunkWindow::ChunkWindow(quint32 totalChunks, int maxWindow)
    : m_total(totalChunks)
    , m_maxWindow(std::max(maxWindow, 1))
    , m_slots(size_t(m_maxWindow))
    , m_cwnd(std::min(kInitialCongestionWindow, m_maxWindow))
    , m_ssthresh(m_maxWindow)
{
}

int ChunkWindow::room() const
{
    const qint64 byCongestion = qint64(m_cwnd) - m_outstanding;
    const qint64 bySpan = qint64(m_maxWindow) - (m_next - m_base);
    const qint64 byFile = qint64(m_total) - m_next;
    // For example, cwnd 16 with 10 outstanding gives 6, base 100 and next 160 with maxWindow 64
    // give 4, and 1000 total gives 840, so room is 4.
    return int(std::max<qint64>(0, std::min({byCongestion, bySpan, byFile})));
}

std::optional<quint32> ChunkWindow::nextNewChunk() const
{
    if (room() == 0)
        return std::nullopt;
    return m_next;
}

void ChunkWindow::markSent(quint32 index, qint64 nowUs)
{
    Slot &slot = slotOf(index);
    if (index == m_next) {
        // The slot may still hold the chunk maxWindow indexes back. room() keeps next - base below
        // maxWindow, so that chunk is already acknowledged and can be cleared.
        slot = Slot{};
        ++m_next;
        ++m_outstanding;
    } else if (index < m_base || index >= m_next || slot.acked) {
        return;
    } else if (slot.presumedLost) {
        slot.presumedLost = false;
        ++m_outstanding;
    }
    ++slot.transmissions;
    // The new sequence number makes earlier deque entries for this chunk stale.
    slot.lastSeq = m_nextSeq++;
    slot.sentAtUs = nowUs;
    m_sent.push_back({slot.lastSeq, index, nowUs});
}

ChunkWindow::Ack ChunkWindow::acknowledge(quint32 index, qint64 nowUs)
{
    if (index < m_base || index >= m_next)
        return {};
    Slot &slot = slotOf(index);
    if (slot.acked)
        return {};
    slot.acked = true;
    ++m_acked;
    // A chunk taken as lost was already taken off m_outstanding, so it must not be counted down
    // twice.
    if (!slot.presumedLost)
        --m_outstanding;
    m_highestAckedSeq = std::max(m_highestAckedSeq, slot.lastSeq);
    Ack ack;
    ack.fresh = true;
    // A chunk sent more than once gives no sample, as the ack cannot be tied to one transmission.
    if (slot.transmissions == 1)
        ack.rttUs = nowUs - slot.sentAtUs;
    growWindow();
    slideBase();
    return ack;
}

ChunkWindow::Losses ChunkWindow::takeLosses(qint64 nowUs, qint64 rtoUs)
{
    Losses losses;
    for (dropStaleFront(); !m_sent.empty(); dropStaleFront()) {
        const Transmission t = m_sent.front();
        // For example, seq 5 is overtaken once the highest acknowledged sequence reaches 8, not at
        // 7.
        const bool overtaken = t.seq + kReorderThreshold <= m_highestAckedSeq;
        const bool expired = nowUs - t.sentAtUs >= rtoUs;
        // Later transmissions were sent later and overtaken by fewer: none of them is due either.
        if (!overtaken && !expired)
            break;
        m_sent.pop_front();
        Slot &slot = slotOf(t.index);
        slot.presumedLost = true;
        --m_outstanding;
        losses.chunks.append(t.index);
        losses.timedOut = losses.timedOut || !overtaken;
        // onLoss shrinks the window at most once per round of losses.
        onLoss(t.seq);
    }
    return losses;
}

std::optional<qint64> ChunkWindow::nextTimeoutUs(qint64 rtoUs)
{
    dropStaleFront();
    if (m_sent.empty())
        return std::nullopt;
    // The front is the oldest current transmission, so its deadline comes first.
    return m_sent.front().sentAtUs + rtoUs;
}

QList<quint32> ChunkWindow::takeAllInFlight()
{
    QList<quint32> chunks;
    for (dropStaleFront(); !m_sent.empty(); dropStaleFront()) {
        const Transmission t = m_sent.front();
        m_sent.pop_front();
        // No onLoss here: the window size stays, and timedOut is not reported.
        slotOf(t.index).presumedLost = true;
        --m_outstanding;
        chunks.append(t.index);
    }
    return chunks;
}

bool ChunkWindow::isCurrent(const Transmission &t)
{
    if (t.index < m_base || t.index >= m_next)
        return false;
    const Slot &slot = slotOf(t.index);
    // Comparing lastSeq makes any entry older than the chunk's latest transmission stale.
    return !slot.acked && !slot.presumedLost && slot.lastSeq == t.seq;
}

void ChunkWindow::dropStaleFront()
{
    while (!m_sent.empty() && !isCurrent(m_sent.front()))
        m_sent.pop_front();
}

void ChunkWindow::onLoss(quint64 seq)
{
    // For example, a cut while m_nextSeq is 101 sets m_recoverySeq to 100. A later loss of seq 95
    // is then ignored, while a loss of seq 120 halves the window again.
    if (seq <= m_recoverySeq)
        return;
    // For example, cwnd 20 becomes 10, and cwnd 6 becomes the floor of 4.
    m_ssthresh = std::max<double>(m_cwnd / 2, kMinCongestionWindow);
    m_cwnd = m_ssthresh;
    m_recoverySeq = m_nextSeq - 1;
}

void ChunkWindow::growWindow()
{
    // Below ssthresh each ack adds 1, otherwise 1/cwnd, about one per full window. For example,
    // cwnd 10 becomes 10.1.
    m_cwnd += m_cwnd < m_ssthresh ? 1.0 : 1.0 / m_cwnd;
    m_cwnd = std::min<double>(m_cwnd, m_maxWindow);
}

void ChunkWindow::slideBase()
{
    // The base moves over consecutive acknowledged chunks and stops at the first hole.
    while (m_base < m_next && slotOf(m_base).acked)
        ++m_base;
}

} // namespace nv::send
