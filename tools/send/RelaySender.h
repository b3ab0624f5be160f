#pragma once

#include "RelayChunkFrame.h"
#include "RttEstimator.h"
#include "TransferResult.h"
#include "UdpFileStart.h"
#include "Wakeup.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

class QFile;
class QNetworkAccessManager;

namespace nv::udp {
struct Message;
}

namespace nv::send {

class ChunkSender;
class RelayLink;

// Sends files through the cloud relay the way a phone does: FileStart, the chunks through a bounded window
// with retransmission of what stays unanswered, FileFinish, each step acknowledged by the PC.
//
// When the connection drops, the sender connects again and carries on with the same transfer: the PC keeps
// an unfinished transfer (its file open, its received chunks known) for 60 s after its last chunk, so the
// chunks that were in flight are sent again on the new connection and the window goes on; a repeated
// FileStart would start the PC's file afresh and is never sent for a transfer under way. When the PC no
// longer knows the transfer (it restarted, or the road was gone too long), the file starts over under a new
// transfer id. A FileFinishAck lost with a connection is confirmed through the PC's /api/check when its
// HTTP address is known, else the file starts over as well.
class RelaySender : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultWindow = 256;
    static constexpr int kMaxWindow = 512;            // 32 MiB of 64 KiB chunks, half of what the cloud queues per host
    static constexpr int kFirstConnectLimitMs = 15000; // the PC may be between two of its relay connections
    static constexpr int kReconnectLimitMs = 60000;
    static constexpr int kResumeWithinMs = 50000;     // the PC's 60 s, less its 15 s cleanup period's slack
    static constexpr int kMaxRestarts = 2;

    struct Options
    {
        int chunkSize = kRelayChunkSize;
        int window = kDefaultWindow;
        QUrl checkServer; // http://HOST:PORT of the same PC; empty when unknown
    };

    RelaySender(RelayLink &link, QNetworkAccessManager &network, Options options, QObject *parent = nullptr);
    ~RelaySender() override;

    // Connects, trying again while the cloud refuses (no PC on the relay yet) up to the limit; empty on success.
    QCoro::Task<QString> connectRelay(int limitMs = kFirstConnectLimitMs);
    // `info` carries token, device and folder; the rest comes from the file.
    QCoro::Task<TransferResult> send(QString filePath, UdpFileInfo info);

signals:
    // About once a second while chunks are sent.
    void progressed(const QString &fileName, qint64 bytesAcked, qint64 fileSize, double bytesPerSecond);
    // A connection lost, a transfer resumed or started over: one line each.
    void noticed(const QString &line);

private:
    enum class Outcome { Done, Failed, StartOver };
    struct Step
    {
        Outcome outcome = Outcome::Done;
        QString error;
    };

    QCoro::Task<Step> attempt(QFile &file, UdpFileInfo info, TransferResult *result);
    QCoro::Task<Step> announce(UdpFileInfo info);
    QCoro::Task<Step> sendChunks(QFile &file, UdpFileInfo info, TransferResult *result);
    QCoro::Task<Step> finishTransfer(UdpFileInfo info, TransferResult *result);
    QCoro::Task<QString> reconnectAfterLoss();
    QCoro::Task<bool> knownOverHttp(QByteArray sha256Hex);
    void onMessage(const nv::udp::Message &message);
    void reportProgress(const UdpFileInfo &info, qint64 elapsedMs);

    RelayLink &m_link;
    QNetworkAccessManager &m_network;
    Options m_options;
    RttEstimator m_rtt;
    Wakeup m_changed; // an acknowledgement arrived, the chunks are done or the connection went
    qint64 m_transferId = 0;
    bool m_startAcked = false;
    bool m_finishAcked = false;
    QString m_lostReason;
    QElapsedTimer m_sinceReceiverHeard; // the PC's stale clock for the transfer starts at its last chunk
    QPointer<ChunkSender> m_chunks;
};

} // namespace nv::send
