/*
 * Sends one file over UDP in three phases on a single DatagramLink. First it repeats FileStart
 * until a FileStartAck arrives. Next it streams the chunks through a ChunkSender that shares the
 * RTT estimator. Last it repeats FileFinish until a FileFinishAck arrives, or until an HTTP digest
 * check confirms the file. onMessage turns incoming datagrams into flags and wakes m_changed,
 * which every phase waits on with a timeout. m_transferId ties replies to the current file, so
 * transfers must not overlap; ping stands apart and accepts any Pong.
 */
#include "UdpSender.h"

#include "ChunkSender.h"
#include "DatagramLink.h"
#include "KnownKeyChecker.h"
#include "PreparedFile.h"
#include "services/transport/UdpProtocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>


#include <algorithm>
#include <chrono>

namespace nv::send {

namespace {

using std::chrono::milliseconds;

constexpr int kPingTries = 5;
constexpr int kPingWaitMs = 500;
constexpr int kStartTries = 8;
constexpr int kFirstStartWaitMs = 250;
constexpr int kFinishTries = 6;
constexpr int kFirstFinishWaitMs = 200;
constexpr int kMaxResendWaitMs = 2000;
// Before its FileFinishAck the PC checks the file's digest and makes it durable: allow for a slow disk.
constexpr qint64 kMinFinishWaitMs = 10000;
// 25 * 1024 bytes per millisecond is 25,600,000 bytes per second.
constexpr qint64 kFinishBytesPerMs = 25 * 1024; // 25 MB/s
constexpr int kProgressIntervalMs = 1000;

// A 1 GiB file waits 1073741824 / 25600 ≈ 41943 ms, while any file under 256,000,000 bytes waits
// the 10 s minimum.
qint64 finishWaitLimitMs(qint64 fileSize) { return std::max(kMinFinishWaitMs, fileSize / kFinishBytesPerMs); }

} // namespace

UdpSender::UdpSender(DatagramLink &link, QNetworkAccessManager &network, Options options, QObject *parent)
    : QObject(parent), m_link(link), m_network(network), m_options(std::move(options))
{
    // This connection is made once for the sender's whole lifetime; every phase learns of replies
    // through onMessage.
    connect(&m_link, &DatagramLink::messageReceived, this, &UdpSender::onMessage);
}

UdpSender::~UdpSender() = default;

QCoro::Task<std::optional<qint64>> UdpSender::ping()
{
    const QByteArray datagram = nv::udp::encodePing();
    // Clearing the flag first means only a Pong that arrives during this call is counted.
    m_ponged = false;
    const std::function<bool()> ponged = [this] { return m_ponged; };
    for (int attempt = 0; attempt < kPingTries; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        m_link.send(datagram);
        auto pong = m_changed.until(ponged, milliseconds(kPingWaitMs));
        co_await pong;
        // The round trip is that of the attempt that got the answer, in microseconds. Five tries
        // of 500 ms give up after about 2.5 s.
        if (m_ponged)
            co_return timer.nsecsElapsed() / 1000;
    }
    co_return std::nullopt;
}

QCoro::Task<TransferResult> UdpSender::send(QString filePath, UdpFileInfo info)
{
    // The chunk size always comes from this sender's options, replacing whatever the caller put in
    // info.
    info.chunkSize = m_options.chunkSize;
    auto preparing = prepareFile(filePath, info);
    PreparedFile prepared = co_await preparing;
    if (!prepared.error.isEmpty())
        co_return TransferResult::failure(prepared.error);
    QFile &file = *prepared.file;
    info = prepared.info;
    // Each file gets a fresh id, and from here on onMessage accepts acknowledgements only for it.
    info.transferId = newTransferId();
    m_transferId = info.transferId;

    QElapsedTimer timer;
    // The timer starts after prepareFile, so the digest time is not counted in elapsedMs.
    timer.start();
    auto announcing = announce(info);
    QString error = co_await announcing;
    ChunkSender::Stats stats;
    if (error.isEmpty()) {
        auto sending = sendChunks(file, info);
        error = co_await sending;
        // The statistics are copied before the ChunkSender is deleted.
        if (m_chunks)
            stats = m_chunks->stats();
        delete m_chunks;
    }
    if (error.isEmpty()) {
        auto finishing = finishTransfer(info);
        error = co_await finishing;
    }
    // The id is cleared on every path, so late replies for this transfer are ignored.
    m_transferId = 0;

    // On failure bytes stay 0, while the timing and chunk counts still describe what happened.
    TransferResult result = TransferResult::failure(error);
    result.ok = error.isEmpty();
    result.confirmedByCheck = result.ok && m_confirmedByCheck;
    result.bytes = result.ok ? info.fileSize : 0;
    result.elapsedMs = timer.elapsed();
    result.chunkPhaseUs = stats.elapsedUs;
    result.chunksSent = stats.chunksSent;
    result.retransmissions = stats.retransmissions;
    co_return result;
}

QCoro::Task<QString> UdpSender::announce(UdpFileInfo info)
{
    const QByteArray datagram = nv::udp::encodeFileStart(fileStartJson(info));
    m_startAcked = false;
    const std::function<bool()> acknowledged = [this] { return m_startAcked; };
    int waitMs = kFirstStartWaitMs;
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        m_link.send(datagram);
        auto acked = m_changed.until(acknowledged, milliseconds(waitMs));
        co_await acked;
        if (m_startAcked) {
            // Only an answer to the first FileStart is used as a sample, because after a resend it
            // could be answering either copy.
            if (attempt == 0)
                m_rtt.addSample(timer.nsecsElapsed() / 1000);
            co_return QString();
        }
        // The waits double up to 2 s: 250, 500, 1000, then 2000 ms for the remaining five tries,
        // about 9.75 s in all.
        waitMs = std::min(waitMs * 2, kMaxResendWaitMs);
    }
    co_return QStringLiteral("no FileStartAck after %1 tries: wrong vault token, or no receiver there").arg(kStartTries);
}

QCoro::Task<QString> UdpSender::sendChunks(QFile &file, UdpFileInfo info)
{
    // The count is dereferenced without a check, so the file's size and chunk size must give a
    // count that fits 32 bits.
    const quint32 total = *chunkCount(info.fileSize, info.chunkSize);
    // The ChunkSender is parented to this object and shares m_rtt, so it already holds the sample
    // taken during announce.
    m_chunks = new ChunkSender(m_link, nv::udp::encodeChunk, m_rtt, file, info.transferId, info.chunkSize, total, m_options.window, this);
    std::optional<QString> outcome;
    connect(m_chunks, &ChunkSender::finished, this, [this, &outcome](const QString &error) {
        outcome = error;
        m_changed.wake();
    });

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer progress;
    connect(&progress, &QTimer::timeout, this, [this, &info, &elapsed] { reportProgress(info, elapsed.elapsed()); });
    progress.start(kProgressIntervalMs);

    m_chunks->start();
    const std::function<bool()> ended = [&outcome] { return outcome.has_value(); };
    // Each wait is bounded to one second, and the loop ends only once the finished signal has set
    // outcome. Progress lines come from the QTimer, not from this loop.
    while (!outcome) {
        auto done = m_changed.until(ended, milliseconds(kProgressIntervalMs));
        co_await done;
    }
    co_return outcome.value_or(QStringLiteral("the chunk sender ended without a result"));
}

QCoro::Task<QString> UdpSender::finishTransfer(UdpFileInfo info)
{
    const QByteArray datagram = nv::udp::encodeFileFinish(info.transferId);
    m_finishAcked = false;
    m_confirmedByCheck = false;
    const std::function<bool()> acknowledged = [this] { return m_finishAcked; };
    QElapsedTimer waited;
    waited.start();
    const qint64 limitMs = finishWaitLimitMs(info.fileSize);
    // The first wait is at least 200 ms or one retransmission timeout; with a 500 ms RTO the waits
    // go 500, 1000, 2000, 2000 ms.
    int waitMs = std::max<int>(kFirstFinishWaitMs, m_rtt.rtoUs() / 1000);
    int attempts = 0;
    for (;;) {
        // The PC forgets the transfer once it finished it: later tries are only for a FileFinish lost on the way.
        if (attempts < kFinishTries) {
            m_link.send(datagram);
            ++attempts;
        }
        auto acked = m_changed.until(acknowledged, milliseconds(waitMs));
        co_await acked;
        if (m_finishAcked)
            co_return QString();
        // After the sixth FileFinish, each further timeout also asks /api/check about the digest,
        // until the size-based limit runs out.
        if (attempts >= kFinishTries && m_options.checkServer.isValid()) {
            auto checking = knownOverHttp(info.sha256Hex);
            if (co_await checking) {
                m_confirmedByCheck = true;
                co_return QString();
            }
        }
        if (waited.elapsed() >= limitMs)
            break;
        waitMs = std::min(waitMs * 2, kMaxResendWaitMs);
    }
    const QString checked = m_options.checkServer.isValid() ? QStringLiteral(", and /api/check does not know its SHA-256")
                                                            : QStringLiteral(" (no HTTP port to confirm through)");
    co_return QStringLiteral("no FileFinishAck within %1 s%2: the PC did not keep the file (incomplete, or its digest differed)")
        .arg(waited.elapsed() / 1000)
        .arg(checked);
}

QCoro::Task<bool> UdpSender::knownOverHttp(QByteArray sha256Hex)
{
    KnownKeyChecker checker(m_network, m_options.checkServer);
    auto asking = checker.isKnown(QString::fromLatin1(sha256Hex));
    const std::optional<bool> known = co_await asking;
    // A check that fails or gets no answer counts as "not known".
    co_return known.value_or(false);
}

void UdpSender::onMessage(const nv::udp::Message &message)
{
    using nv::udp::MessageType;
    if (message.type == MessageType::Pong) {
        m_ponged = true;
        m_changed.wake();
        return;
    }
    // Transfer ids are positive, so 0 means no transfer is running, and every message other than a
    // Pong is then dropped.
    if (m_transferId == 0 || message.transferId != m_transferId)
        return;
    switch (message.type) {
    case MessageType::ChunkAck:
        if (m_chunks)
            m_chunks->onChunkAck(message.chunkIndex);
        break;
    case MessageType::FileStartAck:
        m_startAcked = true;
        m_changed.wake();
        break;
    case MessageType::FileFinishAck:
        m_finishAcked = true;
        m_changed.wake();
        break;
    default:
        break;
    }
}

void UdpSender::reportProgress(const UdpFileInfo &info, qint64 elapsedMs)
{
    if (!m_chunks)
        return;
    // The last chunk may be short, so the product is capped: 3 chunks of 1200 bytes for a
    // 2500-byte file report 2500, not 3600.
    const qint64 acked = std::min<qint64>(qint64(m_chunks->ackedChunks()) * info.chunkSize, info.fileSize);
    emit progressed(info.fileName, acked, info.fileSize, acked * 1000.0 / std::max<qint64>(elapsedMs, 1));
}

} // namespace nv::send
