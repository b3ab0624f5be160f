#include "UdpChunkSender.h"

#include "DatagramLink.h"
#include "RttEstimator.h"
#include "services/transport/UdpProtocol.h"

#include <algorithm>

namespace nv::send {

UdpChunkSender::UdpChunkSender(DatagramLink &link, RttEstimator &rtt, QFile &file, qint64 transferId, int chunkSize,
                               quint32 totalChunks, int maxWindow, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_rtt(rtt)
    , m_file(file)
    , m_fileSize(file.size())
    , m_transferId(transferId)
    , m_chunkSize(chunkSize)
    , m_window(totalChunks, maxWindow)
    , m_datagrams(size_t(std::max(maxWindow, 1)))
    , m_readBuffer(chunkSize, Qt::Uninitialized)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &UdpChunkSender::onTimer);
}

void UdpChunkSender::start()
{
    m_clock.start();
    m_lastFreshAckUs = nowUs();
    pump();
}

void UdpChunkSender::onChunkAck(quint32 index)
{
    if (m_done)
        return;
    const qint64 now = nowUs();
    const ChunkWindow::Ack ack = m_window.acknowledge(index, now);
    if (!ack.fresh)
        return;
    m_lastFreshAckUs = now;
    if (ack.rttUs)
        m_rtt.addSample(*ack.rttUs);
    pump();
}

void UdpChunkSender::pump()
{
    const ChunkWindow::Losses losses = m_window.takeLosses(nowUs(), m_rtt.rtoUs());
    if (losses.timedOut)
        m_rtt.backOff();
    resendLost(losses.chunks);
    while (const std::optional<quint32> index = m_window.nextNewChunk()) {
        if (!sendNew(*index))
            return;
    }
    if (m_window.isComplete())
        finish(QString());
    else
        armTimer();
}

void UdpChunkSender::resendLost(const QList<quint32> &chunks)
{
    for (const quint32 index : chunks) {
        m_link.send(m_datagrams[index % m_datagrams.size()]);
        m_window.markSent(index, nowUs());
        ++m_stats.retransmissions;
    }
}

bool UdpChunkSender::sendNew(quint32 index)
{
    // Chunks are first sent in order, so the file is read front to back.
    const qint64 remaining = m_fileSize - qint64(index) * m_chunkSize;
    const qint64 length = std::min<qint64>(m_chunkSize, remaining);
    if (length <= 0 || m_file.read(m_readBuffer.data(), length) != length) {
        finish(QStringLiteral("the file could not be read to its announced end (changed while sending?)"));
        return false;
    }
    QByteArray &datagram = m_datagrams[index % m_datagrams.size()];
    datagram = nv::udp::encodeChunk(m_transferId, index, QByteArrayView(m_readBuffer.constData(), length));
    m_link.send(datagram);
    m_window.markSent(index, nowUs());
    ++m_stats.chunksSent;
    return true;
}

void UdpChunkSender::onTimer()
{
    if (m_done)
        return;
    if (nowUs() - m_lastFreshAckUs > qint64(kIdleLimitMs) * 1000) {
        finish(QStringLiteral("no chunk acknowledged for %1 s").arg(kIdleLimitMs / 1000));
        return;
    }
    pump();
}

void UdpChunkSender::armTimer()
{
    const std::optional<qint64> due = m_window.nextTimeoutUs(m_rtt.rtoUs());
    // Nothing outstanding happens only while the window waits for room; the idle check still needs a tick.
    const qint64 waitUs = due ? *due - nowUs() : m_rtt.rtoUs();
    const int waitMs = int(std::clamp<qint64>((waitUs + 999) / 1000, 1, kIdleLimitMs));
    // Restarting on every acknowledgement would cost more than an early wake-up.
    if (!m_timer.isActive() || m_timer.remainingTime() > waitMs)
        m_timer.start(waitMs);
}

void UdpChunkSender::finish(const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    m_stats.elapsedUs = nowUs();
    emit finished(error);
}

} // namespace nv::send
