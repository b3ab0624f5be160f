/*
 * Drives one file transfer through a ChunkWindow. pump() first resends what the window reports
 * lost, then reads and sends new chunks while the window has room. It then finishes or arms a
 * single-shot timer for the next timeout. Each fresh acknowledgement gives the estimator an RTT
 * sample and runs pump() again. pause() stops the timer until resume() resends everything in
 * flight. Encoded messages sit in a ring indexed by chunk modulo the window, so a retransmission
 * reuses them without reading the file again. finish() acts only once and emits finished.
 */
#include "ChunkSender.h"

#include "FrameSink.h"
#include "RttEstimator.h"

#include <algorithm>

namespace nv::send {

ChunkSender::ChunkSender(FrameSink &sink, ChunkEncoder encode, RttEstimator &rtt, QFile &file, qint64 transferId, int chunkSize,
                         quint32 totalChunks, int maxWindow, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_encode(encode)
    , m_rtt(rtt)
    , m_file(file)
    , m_fileSize(file.size())
    , m_transferId(transferId)
    , m_chunkSize(chunkSize)
    , m_window(totalChunks, maxWindow)
    , m_messages(size_t(std::max(maxWindow, 1)))
    , m_readBuffer(chunkSize, Qt::Uninitialized)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ChunkSender::onTimer);
}

void ChunkSender::start()
{
    m_clock.start();
    // The idle clock starts here, so a receiver that never answers fails after kIdleLimitMs.
    m_lastFreshAckUs = nowUs();
    pump();
}

void ChunkSender::onChunkAck(quint32 index)
{
    if (m_done)
        return;
    const qint64 now = nowUs();
    const ChunkWindow::Ack ack = m_window.acknowledge(index, now);
    // Duplicates and unknown indexes neither reset the idle clock nor trigger sending.
    if (!ack.fresh)
        return;
    m_lastFreshAckUs = now;
    if (ack.rttUs)
        m_rtt.addSample(*ack.rttUs);
    // A late answer from the old path still counts; the window moves on once the path is back.
    if (!m_paused)
        pump();
    else if (m_window.isComplete())
        finish(QString());
}

void ChunkSender::pause()
{
    if (m_done)
        return;
    m_paused = true;
    m_timer.stop();
}

void ChunkSender::resume()
{
    if (m_done || !m_paused)
        return;
    m_paused = false;
    // The idle limit counts from the resume, not from the last acknowledgement before the pause.
    m_lastFreshAckUs = nowUs();
    resend(m_window.takeAllInFlight());
    pump();
}

void ChunkSender::pump()
{
    const ChunkWindow::Losses losses = m_window.takeLosses(nowUs(), m_rtt.rtoUs());
    // The estimator backs off only when a loss was found by the timeout, not by later
    // acknowledgements.
    if (losses.timedOut)
        m_rtt.backOff();
    resend(losses.chunks);
    while (const std::optional<quint32> index = m_window.nextNewChunk()) {
        if (!sendNew(*index))
            return;
    }
    if (m_window.isComplete())
        finish(QString());
    else
        armTimer();
}

void ChunkSender::resend(const QList<quint32> &chunks)
{
    for (const quint32 index : chunks) {
        // The ring is as large as the window span, so each chunk in [base, next) has its own slot
        // and its message is still there.
        m_sink.send(m_messages[index % m_messages.size()]);
        m_window.markSent(index, nowUs());
        ++m_stats.retransmissions;
    }
}

bool ChunkSender::sendNew(quint32 index)
{
    // Chunks are first sent in order, so the file is read front to back.
    const qint64 remaining = m_fileSize - qint64(index) * m_chunkSize;
    const qint64 length = std::min<qint64>(m_chunkSize, remaining);
    // A zero length or a short read means the file is shorter than announced; the transfer ends
    // with an error.
    if (length <= 0 || m_file.read(m_readBuffer.data(), length) != length) {
        finish(QStringLiteral("the file could not be read to its announced end (changed while sending?)"));
        return false;
    }
    QByteArray &message = m_messages[index % m_messages.size()];
    message = m_encode(m_transferId, index, QByteArrayView(m_readBuffer.constData(), length));
    m_sink.send(message);
    m_window.markSent(index, nowUs());
    ++m_stats.chunksSent;
    return true;
}

void ChunkSender::onTimer()
{
    if (m_done || m_paused)
        return;
    if (nowUs() - m_lastFreshAckUs > qint64(kIdleLimitMs) * 1000) {
        finish(QStringLiteral("no chunk acknowledged for %1 s").arg(kIdleLimitMs / 1000));
        return;
    }
    pump();
}

void ChunkSender::armTimer()
{
    const std::optional<qint64> due = m_window.nextTimeoutUs(m_rtt.rtoUs());
    // Nothing outstanding happens only while the window waits for room; the idle check still needs a tick.
    const qint64 waitUs = due ? *due - nowUs() : m_rtt.rtoUs();
    // The wait is rounded up to whole milliseconds and clamped to [1, kIdleLimitMs]. For example,
    // 2500 µs gives 3 ms, and an overdue timeout gives 1 ms.
    const int waitMs = int(std::clamp<qint64>((waitUs + 999) / 1000, 1, kIdleLimitMs));
    // Restarting on every acknowledgement would cost more than an early wake-up.
    if (!m_timer.isActive() || m_timer.remainingTime() > waitMs)
        m_timer.start(waitMs);
}

void ChunkSender::finish(const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    // The time since start(), as m_clock was started there.
    m_stats.elapsedUs = nowUs();
    emit finished(error);
}

} // namespace nv::send
