#include "UdpSender.h"

#include "DatagramLink.h"
#include "FileDigest.h"
#include "KnownKeyChecker.h"
#include "UdpChunkSender.h"
#include "services/transport/UdpProtocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <chrono>
#include <memory>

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
constexpr qint64 kFinishBytesPerMs = 25 * 1024; // 25 MB/s
constexpr int kProgressIntervalMs = 1000;

UdpSendResult failure(const QString &error)
{
    UdpSendResult result;
    result.error = error;
    return result;
}

qint64 finishWaitLimitMs(qint64 fileSize) { return std::max(kMinFinishWaitMs, fileSize / kFinishBytesPerMs); }

} // namespace

UdpSender::UdpSender(DatagramLink &link, QNetworkAccessManager &network, Options options, QObject *parent)
    : QObject(parent), m_link(link), m_network(network), m_options(std::move(options))
{
    connect(&m_link, &DatagramLink::messageReceived, this, &UdpSender::onMessage);
}

UdpSender::~UdpSender() = default;

QCoro::Task<std::optional<qint64>> UdpSender::ping()
{
    const QByteArray datagram = nv::udp::encodePing();
    m_ponged = false;
    for (int attempt = 0; attempt < kPingTries; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        m_link.send(datagram);
        auto pong = qCoro(this, &UdpSender::ponged, milliseconds(kPingWaitMs));
        co_await pong;
        if (m_ponged)
            co_return timer.nsecsElapsed() / 1000;
    }
    co_return std::nullopt;
}

QCoro::Task<UdpSendResult> UdpSender::send(QString filePath, UdpFileInfo info)
{
    const QFileInfo fileInfo(filePath);
    if (!fileInfo.isFile())
        co_return failure(fileInfo.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        co_return failure(file.errorString());
    info.fileName = fileInfo.fileName();
    info.fileSize = file.size();
    info.modifiedMs = fileInfo.lastModified().toMSecsSinceEpoch();
    info.chunkSize = m_options.chunkSize;
    if (!chunkCount(info.fileSize, info.chunkSize))
        co_return failure(QStringLiteral("too large for 32-bit chunk numbers at this chunk size"));
    QFuture<QByteArray> digest = QtConcurrent::run(sha256HexOfFile, filePath);
    info.sha256Hex = co_await digest;
    if (info.sha256Hex.isEmpty())
        co_return failure(QStringLiteral("cannot read the file"));
    info.transferId = newTransferId();
    m_transferId = info.transferId;

    QElapsedTimer timer;
    timer.start();
    auto announcing = announce(info);
    QString error = co_await announcing;
    UdpChunkSender::Stats stats;
    if (error.isEmpty()) {
        auto sending = sendChunks(file, info);
        error = co_await sending;
        if (m_chunks)
            stats = m_chunks->stats();
        delete m_chunks;
    }
    if (error.isEmpty()) {
        auto finishing = finishTransfer(info);
        error = co_await finishing;
    }
    m_transferId = 0;

    UdpSendResult result = failure(error);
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
    int waitMs = kFirstStartWaitMs;
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        m_link.send(datagram);
        auto acked = qCoro(this, &UdpSender::startAcked, milliseconds(waitMs));
        co_await acked;
        if (m_startAcked) {
            if (attempt == 0)
                m_rtt.addSample(timer.nsecsElapsed() / 1000);
            co_return QString();
        }
        waitMs = std::min(waitMs * 2, kMaxResendWaitMs);
    }
    co_return QStringLiteral("no FileStartAck after %1 tries: wrong vault token, or no receiver there").arg(kStartTries);
}

QCoro::Task<QString> UdpSender::sendChunks(QFile &file, UdpFileInfo info)
{
    const quint32 total = *chunkCount(info.fileSize, info.chunkSize);
    m_chunks = new UdpChunkSender(m_link, m_rtt, file, info.transferId, info.chunkSize, total, m_options.window, this);
    std::optional<QString> outcome;
    connect(m_chunks, &UdpChunkSender::finished, this, [&outcome](const QString &error) { outcome = error; });

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer progress;
    connect(&progress, &QTimer::timeout, this, [this, &info, &elapsed] { reportProgress(info, elapsed.elapsed()); });
    progress.start(kProgressIntervalMs);

    m_chunks->start();
    if (!outcome) {
        auto done = qCoro(m_chunks.data(), &UdpChunkSender::finished);
        co_await done;
    }
    co_return outcome.value_or(QStringLiteral("the chunk sender ended without a result"));
}

QCoro::Task<QString> UdpSender::finishTransfer(UdpFileInfo info)
{
    const QByteArray datagram = nv::udp::encodeFileFinish(info.transferId);
    m_finishAcked = false;
    m_confirmedByCheck = false;
    QElapsedTimer waited;
    waited.start();
    const qint64 limitMs = finishWaitLimitMs(info.fileSize);
    int waitMs = std::max<int>(kFirstFinishWaitMs, m_rtt.rtoUs() / 1000);
    int attempts = 0;
    for (;;) {
        // The PC forgets the transfer once it finished it: later tries are only for a FileFinish lost on the way.
        if (attempts < kFinishTries) {
            m_link.send(datagram);
            ++attempts;
        }
        auto acked = qCoro(this, &UdpSender::finishAcked, milliseconds(waitMs));
        co_await acked;
        if (m_finishAcked)
            co_return QString();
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
    co_return known.value_or(false);
}

void UdpSender::onMessage(const nv::udp::Message &message)
{
    using nv::udp::MessageType;
    if (message.type == MessageType::Pong) {
        m_ponged = true;
        emit ponged();
        return;
    }
    if (m_transferId == 0 || message.transferId != m_transferId)
        return;
    switch (message.type) {
    case MessageType::ChunkAck:
        if (m_chunks)
            m_chunks->onChunkAck(message.chunkIndex);
        break;
    case MessageType::FileStartAck:
        m_startAcked = true;
        emit startAcked();
        break;
    case MessageType::FileFinishAck:
        m_finishAcked = true;
        emit finishAcked();
        break;
    default:
        break;
    }
}

void UdpSender::reportProgress(const UdpFileInfo &info, qint64 elapsedMs)
{
    if (!m_chunks)
        return;
    const qint64 acked = std::min<qint64>(qint64(m_chunks->ackedChunks()) * info.chunkSize, info.fileSize);
    emit progressed(info.fileName, acked, info.fileSize, acked * 1000.0 / std::max<qint64>(elapsedMs, 1));
}

} // namespace nv::send
