#pragma once

#include "ChunkWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <vector>

namespace nv::send {

class DatagramLink;
class RttEstimator;

// Sends the chunks of one announced file until every one is acknowledged: reads the file in order as the
// window advances (only the window's datagrams are in memory, kept for retransmission), resends what is
// presumed lost, and gives up when the receiver stays silent for the idle limit.
class UdpChunkSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIdleLimitMs = 15000;

    struct Stats
    {
        quint64 chunksSent = 0;
        quint64 retransmissions = 0;
        qint64 elapsedUs = 0; // until the last acknowledgement, or until giving up
    };

    // `file` is open for reading at offset 0; link and estimator outlive this object.
    UdpChunkSender(DatagramLink &link, RttEstimator &rtt, QFile &file, qint64 transferId, int chunkSize,
                   quint32 totalChunks, int maxWindow, QObject *parent = nullptr);

    void start();
    // A ChunkAck of this transfer arrived.
    void onChunkAck(quint32 index);

    quint32 ackedChunks() const { return m_window.ackedCount(); }
    const Stats &stats() const { return m_stats; }

signals:
    // Emitted once; `error` is empty on success.
    void finished(const QString &error);

private:
    qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }
    void pump();
    void resendLost(const QList<quint32> &chunks);
    bool sendNew(quint32 index);
    void onTimer();
    void armTimer();
    void finish(const QString &error);

    DatagramLink &m_link;
    RttEstimator &m_rtt;
    QFile &m_file;
    qint64 m_fileSize;
    qint64 m_transferId;
    int m_chunkSize;
    ChunkWindow m_window;
    std::vector<QByteArray> m_datagrams; // by chunk index modulo the window
    QByteArray m_readBuffer;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastFreshAckUs = 0;
    bool m_done = false;
    Stats m_stats;
};

} // namespace nv::send
