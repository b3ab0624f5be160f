#pragma once

#include "ChunkWindow.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <vector>

namespace nv::send {

class FrameSink;
class RttEstimator;

// Sends the chunks of one announced file until every one is acknowledged: reads the file in order as the
// window advances (only the window's messages are in memory, kept for retransmission), resends what is
// presumed lost, and gives up when the receiver stays silent for the idle limit. The same for UDP datagrams
// and relay frames; only the chunk's encoding differs.
class ChunkSender : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIdleLimitMs = 15000;

    using ChunkEncoder = QByteArray (*)(qint64 transferId, quint32 chunkIndex, QByteArrayView payload);

    struct Stats
    {
        quint64 chunksSent = 0;
        quint64 retransmissions = 0;
        qint64 elapsedUs = 0; // until the last acknowledgement, or until giving up
    };

    // `file` is open for reading at offset 0; sink, estimator and file outlive this object.
    ChunkSender(FrameSink &sink, ChunkEncoder encode, RttEstimator &rtt, QFile &file, qint64 transferId, int chunkSize,
                quint32 totalChunks, int maxWindow, QObject *parent = nullptr);

    void start();
    // A ChunkAck of this transfer arrived.
    void onChunkAck(quint32 index);
    // The path is gone for now: nothing is sent and the idle limit does not run until resume().
    void pause();
    // On a new path: everything that was in flight is sent again, then the window goes on.
    void resume();

    quint32 ackedChunks() const { return m_window.ackedCount(); }
    quint32 totalChunks() const { return m_window.totalChunks(); }
    const Stats &stats() const { return m_stats; }

signals:
    // Emitted once; `error` is empty on success.
    void finished(const QString &error);

private:
    qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }
    void pump();
    void resend(const QList<quint32> &chunks);
    bool sendNew(quint32 index);
    void onTimer();
    void armTimer();
    void finish(const QString &error);

    FrameSink &m_sink;
    ChunkEncoder m_encode;
    RttEstimator &m_rtt;
    QFile &m_file;
    qint64 m_fileSize;
    qint64 m_transferId;
    int m_chunkSize;
    ChunkWindow m_window;
    std::vector<QByteArray> m_messages; // by chunk index modulo the window
    QByteArray m_readBuffer;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastFreshAckUs = 0;
    bool m_paused = false;
    bool m_done = false;
    Stats m_stats;
};

} // namespace nv::send
