#pragma once

#include <QList>

#include <deque>
#include <optional>
#include <vector>

namespace nv::send {

// Bookkeeping of one file's chunks on a lossy path: which are in flight, which were acknowledged, which are
// presumed lost, and how many may be outstanding. Times are microseconds on any monotonic clock.
//
// A chunk is presumed lost when three datagrams sent after it were acknowledged first (the receiver answers
// in arrival order, so a gap that large is a loss, not a reordering), or when it stays unanswered for the
// retransmission timeout. The congestion window grows by one per acknowledgement up to half its last
// size after a loss, then by one per window, and halves once per round of losses: a receiver slower than
// the sender, or a full socket buffer on its side, shows up as loss and slows the sender down.
class ChunkWindow
{
public:
    static constexpr int kReorderThreshold = 3;
    static constexpr int kMinCongestionWindow = 4;
    static constexpr int kInitialCongestionWindow = 16;

    ChunkWindow(quint32 totalChunks, int maxWindow);

    quint32 totalChunks() const { return m_total; }
    quint32 ackedCount() const { return m_acked; }
    bool isComplete() const { return m_acked == m_total; }
    int inFlight() const { return m_outstanding; }
    int congestionWindow() const { return int(m_cwnd); }

    // How many chunks never sent the window would take now.
    int room() const;
    // The next chunk never sent, when the window has room for it.
    std::optional<quint32> nextNewChunk() const;
    // Records the first transmission of nextNewChunk(), or the retransmission of a chunk taken as lost.
    void markSent(quint32 index, qint64 nowUs);

    struct Ack
    {
        bool fresh = false;           // false for a duplicate or an index that was never sent
        std::optional<qint64> rttUs;  // only for a chunk sent exactly once
    };
    Ack acknowledge(quint32 index, qint64 nowUs);

    struct Losses
    {
        QList<quint32> chunks;  // to send again now, oldest first
        bool timedOut = false;  // some were found by the timeout rather than by later acknowledgements
    };
    // Each transmission is reported lost at most once.
    Losses takeLosses(qint64 nowUs, qint64 rtoUs);

    // When the oldest outstanding chunk times out; nullopt when nothing is outstanding.
    std::optional<qint64> nextTimeoutUs(qint64 rtoUs);

    // The path was replaced (a new connection): every chunk in flight went down with the old one and is to be
    // sent again, oldest first. The congestion window stays, as nothing says the new path is congested.
    QList<quint32> takeAllInFlight();

private:
    struct Slot
    {
        quint64 lastSeq = 0;
        qint64 sentAtUs = 0;
        quint32 transmissions = 0;
        bool acked = false;
        bool presumedLost = false;
    };
    struct Transmission
    {
        quint64 seq;
        quint32 index;
        qint64 sentAtUs;
    };

    Slot &slotOf(quint32 index) { return m_slots[index % m_slots.size()]; }
    bool isCurrent(const Transmission &t);
    void dropStaleFront();
    void onLoss(quint64 seq);
    void growWindow();
    void slideBase();

    quint32 m_total;
    int m_maxWindow;
    quint32 m_base = 0;  // lowest unacknowledged chunk
    quint32 m_next = 0;  // lowest chunk never sent
    quint32 m_acked = 0;
    int m_outstanding = 0;
    std::vector<Slot> m_slots;
    std::deque<Transmission> m_sent; // in sending order
    quint64 m_nextSeq = 1;
    quint64 m_highestAckedSeq = 0;
    quint64 m_recoverySeq = 0; // losses of transmissions up to this one belong to the round already answered
    double m_cwnd;
    double m_ssthresh;
};

} // namespace nv::send
