#pragma once

#include "RttEstimator.h"
#include "TransferResult.h"
#include "UdpFileStart.h"
#include "Wakeup.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QFile;
class QNetworkAccessManager;

namespace nv::udp {
struct Message;
}

namespace nv::send {

class DatagramLink;
class ChunkSender;

// Sends files to a PC's UDP receiver the way a phone does: FileStart until acknowledged, the chunks through
// a sliding window until each is acknowledged, FileFinish until acknowledged. When the last acknowledgement
// never comes, the PC's HTTP /api/check (if its URL is known) tells whether the file was kept.
class UdpSender : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int chunkSize = kDefaultUdpChunkSize;
        int window = 256;
        QUrl checkServer; // http://HOST:PORT of the same PC; empty when unknown
    };

    UdpSender(DatagramLink &link, QNetworkAccessManager &network, Options options, QObject *parent = nullptr);
    ~UdpSender() override;

    // Ping until Pong; the round trip in microseconds, nullopt when no Pong came.
    QCoro::Task<std::optional<qint64>> ping();
    // `info` carries token, device and folder; the rest comes from the file.
    QCoro::Task<TransferResult> send(QString filePath, UdpFileInfo info);

signals:
    // About once a second while chunks are sent.
    void progressed(const QString &fileName, qint64 bytesAcked, qint64 fileSize, double bytesPerSecond);

private:
    QCoro::Task<QString> announce(UdpFileInfo info);
    QCoro::Task<QString> sendChunks(QFile &file, UdpFileInfo info);
    QCoro::Task<QString> finishTransfer(UdpFileInfo info);
    QCoro::Task<bool> knownOverHttp(QByteArray sha256Hex);
    void onMessage(const nv::udp::Message &message);
    void reportProgress(const UdpFileInfo &info, qint64 elapsedMs);

    DatagramLink &m_link;
    QNetworkAccessManager &m_network;
    Options m_options;
    RttEstimator m_rtt;
    Wakeup m_changed; // a Pong or an acknowledgement arrived, or the chunks are done
    qint64 m_transferId = 0;
    bool m_ponged = false;
    bool m_startAcked = false;
    bool m_finishAcked = false;
    bool m_confirmedByCheck = false;
    QPointer<ChunkSender> m_chunks;
};

} // namespace nv::send
