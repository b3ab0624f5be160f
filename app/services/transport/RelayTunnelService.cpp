/*
 * Keeps a host WebSocket to the cloud relay and receives files over it in the UDP transfer
 * protocol. start builds the relay URL and connects, and any failure or missing answer goes
 * through scheduleReconnect, which retries after a fixed delay until stop. Every frame passes
 * handleFrame, which answers keep-alives and hands the rest to handleProtocol. There, FileStart
 * opens a temporary file in m_transfers, each Chunk is written at its offset and acknowledged, and
 * FileFinish moves the transfer into finishTransfer, which verifies and places it on a worker
 * thread before recording and acknowledging it. Progress and results go to the callback given to
 * start.
 */
#include "RelayTunnelService.h"

#include "CloudUrls.h"
#include "TransferFinish.h"
#include "UdpProtocol.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <QCoro/QCoroFuture>

namespace nv {

namespace {

const QString kLog = QStringLiteral("[RelayTunnel] ");
const QByteArray kPing = QByteArrayLiteral("PING");
const QByteArray kPong = QByteArrayLiteral("PONG");
// Chunk size assumed when a FileStart's JSON names none; it overrides whatever parseFileStart
// filled in.
constexpr qint64 kRelayDefaultChunkSize = 65536;

// Text that is not a JSON object parses to an empty object and so counts as naming no chunk size.
bool declaresChunkSize(QByteArrayView json)
{
    return QJsonDocument::fromJson(json.toByteArray()).object().contains(QStringLiteral("chunkSize"));
}

} // namespace

RelayTunnelService::RelayTunnelService(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    // Defaults are 7 s to get connected, a PING every 25 s, 5 s before each retry, and a
    // stale-transfer sweep every 15 s; setPeriods and setCleanupPeriods change them.
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(std::chrono::seconds(7));
    m_pingTimer.setInterval(std::chrono::seconds(25));
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(std::chrono::seconds(5));
    m_cleanupTimer.setInterval(std::chrono::seconds(15));
    // No connected signal within the limit counts as a failed attempt and leads to the same retry
    // as a socket error.
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        qWarning().noquote() << kLog + QStringLiteral("Connect failed: no answer within %1 ms").arg(m_connectTimer.interval());
        scheduleReconnect();
    });
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        // The ping timer runs only between onConnected and scheduleReconnect or stop. The check
        // still keeps a PING off a socket that is not up.
        if (m_isConnected)
            sendFrame(kPing);
    });
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RelayTunnelService::connectTunnel);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &RelayTunnelService::removeStaleTransfers);
}

// stop drops the socket and deletes the temporary files of transfers still being received.
RelayTunnelService::~RelayTunnelService() { stop(); }

// Example: "/data/backup" gives "/data/backup/.tmp_relay". Its dot prefix is one that the media
// scan's folder rule passes over.
QString RelayTunnelService::tempFolder(const QString &backupRoot) { return backupRoot + QStringLiteral("/.tmp_relay"); }

void RelayTunnelService::setPeriods(std::chrono::milliseconds connectLimit, std::chrono::milliseconds keepAlive,
                                    std::chrono::milliseconds reconnectDelay)
{
    m_connectTimer.setInterval(connectLimit);
    m_pingTimer.setInterval(keepAlive);
    m_reconnectTimer.setInterval(reconnectDelay);
}

// The idle limit is the gap since a transfer's start or last chunk after which
// removeStaleTransfers deletes it.
void RelayTunnelService::setCleanupPeriods(std::chrono::milliseconds interval, std::chrono::milliseconds idleLimit)
{
    m_cleanupTimer.setInterval(interval);
    m_idleLimit = idleLimit;
}

void RelayTunnelService::start(QString backupPath, QSet<QString> &knownFileKeys, TransferCallback onTransfer, QString vaultToken,
                               const QString &cloudBaseUrl)
{
    // Stopping first discards the previous run's socket and transfers and leaves m_isStopped true.
    // As a result, a URL rejected below leaves the relay fully off with no retry.
    stop();
    m_backupPath = std::move(backupPath);
    // Only the set's address is kept, and finished files are recorded into it, so the set must
    // outlive the run up to stop or destruction.
    m_knownFileKeys = &knownFileKeys;
    m_onTransfer = std::move(onTransfer);
    m_vaultToken = std::move(vaultToken);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("role"), QStringLiteral("host"));
    // The token travels in the query, and every log line prints the URL through withoutTokenValue.
    query.addQueryItem(QStringLiteral("vaultToken"), m_vaultToken);
    const auto url = cloud::webSocketUrl(cloudBaseUrl, QStringLiteral("/api/relay"), query);
    if (!url) {
        qWarning().noquote() << kLog + QStringLiteral("Cloud URL is not an http or https URL; the relay stays off");
        return;
    }
    m_url = *url;
    m_isStopped = false;
    m_cleanupTimer.start();
    connectTunnel();
}

void RelayTunnelService::stop()
{
    // This is set first so that nothing that follows can schedule another attempt.
    m_isStopped = true;
    m_isConnected = false;
    m_connectTimer.stop();
    m_pingTimer.stop();
    m_reconnectTimer.stop();
    m_cleanupTimer.stop();
    dropSocket();
    // Transfers already moved into finishTransfer are no longer in m_transfers, so they are left
    // to it.
    for (auto &[id, transfer] : m_transfers)
        discardTempFile(transfer->file);
    m_transfers.clear();
}

void RelayTunnelService::connectTunnel()
{
    // Without a token no attempt is made and none is scheduled, so the relay stays idle until the
    // next start.
    if (m_isStopped || m_vaultToken.isEmpty())
        return;
    // An earlier socket is cut off first so that its late signals never reach the handlers meant
    // for the new one.
    dropSocket();
    qInfo().noquote() << kLog + QStringLiteral("Connecting to the cloud relay: %1").arg(cloud::withoutTokenValue(m_url));
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, &RelayTunnelService::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &RelayTunnelService::onDisconnected);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &RelayTunnelService::onSocketError);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &RelayTunnelService::handleFrame);
    // Text frames take the same path as UTF-8 bytes, so a textual PING is answered too.
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { handleFrame(text.toUtf8()); });
    // The timer starts before open, so a handshake that never completes ends in a retry after the
    // connect limit.
    m_connectTimer.start();
    m_socket->open(m_url);
}

void RelayTunnelService::onConnected()
{
    m_connectTimer.stop();
    m_isConnected = true;
    qInfo().noquote() << kLog + QStringLiteral("Connected to the cloud relay as host");
    m_pingTimer.start();
    emit connectedChanged(true);
}

void RelayTunnelService::onDisconnected()
{
    // m_isConnected tells a lost connection apart from an attempt that never got through.
    if (m_isConnected)
        qWarning().noquote() << kLog + QStringLiteral("Disconnected");
    else
        qWarning().noquote() << kLog + QStringLiteral("Connect failed: %1").arg(m_socket ? m_socket->errorString() : QString());
    scheduleReconnect();
}

void RelayTunnelService::onSocketError()
{
    // A refused or failed connect ends here without a disconnect; either way the socket is replaced.
    const QString reason = m_socket ? m_socket->errorString() : QString();
    if (m_isConnected)
        qWarning().noquote() << kLog + QStringLiteral("Error: %1").arg(reason);
    else
        qWarning().noquote() << kLog + QStringLiteral("Connect failed: %1").arg(reason);
    scheduleReconnect();
}

void RelayTunnelService::scheduleReconnect()
{
    // connectedChanged(false) is emitted only when a live connection ends, never for a failed
    // attempt.
    const bool wasConnected = m_isConnected;
    m_isConnected = false;
    m_connectTimer.stop();
    m_pingTimer.stop();
    dropSocket();
    if (wasConnected)
        emit connectedChanged(false);
    if (m_isStopped)
        return;
    m_reconnectTimer.start();   // always the same delay, without limit on attempts
}

void RelayTunnelService::dropSocket()
{
    // Signals are cut before abort so that the abort's own disconnect or error cannot re-enter
    // these handlers. deleteLater is used because this may run inside a slot the socket itself is
    // calling.
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

// Frames sent while not connected are dropped without notice.
void RelayTunnelService::sendFrame(const QByteArray &frame)
{
    if (m_socket && m_isConnected)
        m_socket->sendBinaryMessage(frame);   // a lost reply is repeated by the sender's retry
}

void RelayTunnelService::handleFrame(const QByteArray &frame)
{
    // Only frames longer than 4 bytes get past here, which keeps the read of frame[4] in
    // handleProtocol in range.
    switch (relay::keepAliveOf(frame)) {
    case relay::KeepAlive::Ping:
        sendFrame(kPong);
        return;
    case relay::KeepAlive::Ignore:
        return;
    case relay::KeepAlive::None:
        handleProtocol(frame);
        return;
    }
}

void RelayTunnelService::handleProtocol(const QByteArray &frame)
{
    // Frames without the protocol magic are ignored.
    if (!frame.startsWith(udp::kMagic.toByteArray()))
        return;
    const auto type = udp::MessageType(quint8(frame[4]));
    if (type == udp::MessageType::Chunk) {
        // Chunks bypass decodeDatagram. The size check gives handleChunk and chunkPayload the
        // header bytes they read, and shorter chunks are dropped unanswered.
        if (frame.size() >= udp::kChunkHeaderSize)
            handleChunk(frame);
        return;
    }
    const auto message = udp::decodeDatagram(frame);
    if (!message)
        return;
    switch (message->type) {
    case udp::MessageType::Ping:
        sendFrame(udp::encodePong());
        break;
    case udp::MessageType::FileStart:
        handleFileStart(message->body);
        break;
    case udp::MessageType::FileFinish: {
        auto found = m_transfers.find(message->transferId);
        // An unknown id, for example one already finished or swept as stale, gets no answer.
        if (found == m_transfers.end())
            return;
        // The transfer is moved out before finishing, so later chunks or a repeated FileFinish for
        // this id find nothing and the coroutine alone owns the file.
        std::unique_ptr<ActiveRelayTransfer> transfer = std::move(found->second);
        m_transfers.erase(found);
        finishTransfer(std::move(transfer), message->idBytes.toByteArray());
        break;
    }
    default:
        break;
    }
}

void RelayTunnelService::handleFileStart(QByteArrayView json)
{
    UdpFileStartParse parsed = parseFileStart(json, m_vaultToken, QDateTime::currentMSecsSinceEpoch());
    // A start carrying another vault's token is dropped without a log line.
    if (parsed.outcome == UdpFileStartParse::Outcome::WrongToken)
        return;
    if (parsed.outcome == UdpFileStartParse::Outcome::Invalid) {
        qWarning().noquote() << kLog + QStringLiteral("handleFileStart error: %1").arg(parsed.error);
        return;
    }
    if (!declaresChunkSize(json))
        parsed.start.chunkSize = kRelayDefaultChunkSize;
    // A start for an id that is still being verified is refused, so it cannot replace the file in
    // flight.
    if (m_finishing.contains(parsed.start.transferId)) {
        qWarning().noquote() << kLog + QStringLiteral("handleFileStart error: transfer %1 is still finishing").arg(parsed.start.transferId);
        return;
    }
    const QString error = openTransfer(parsed.start);
    if (!error.isEmpty()) {
        qWarning().noquote() << kLog + QStringLiteral("handleFileStart error: %1").arg(error);
        return;
    }
    sendFrame(udp::encodeFileStartAck(parsed.start.transferId));
    // at cannot fail here, because openTransfer returns no error only after inserting this id.
    const ActiveUdpTransfer &file = m_transfers.at(parsed.start.transferId)->file;
    TransferEvent event;
    event.label = transferLabelOf(file);
    event.fileSize = file.start.fileSize;
    event.status = TransferStatus::inProgress;
    event.progress = 0.0;
    report(event);
}

QString RelayTunnelService::openTransfer(const UdpFileStart &start)
{
    // A repeated start replaces the transfer. Its file goes too: under another name nothing would ever remove it.
    if (auto old = m_transfers.find(start.transferId); old != m_transfers.end()) {
        discardTempFile(old->second->file);
        m_transfers.erase(old);
    }
    const QString folder = tempFolder(m_backupPath);
    // An empty backup path is refused, since tempFolder would then name "/.tmp_relay" at the
    // filesystem root.
    if (m_backupPath.isEmpty() || !QDir().mkpath(folder))
        return QStringLiteral("cannot create %1").arg(folder);
    auto transfer = std::make_unique<ActiveRelayTransfer>();
    transfer->file.start = start;
    transfer->file.tempFile = std::make_unique<QFile>(
        folder + QStringLiteral("/transfer_%1_%2.tmp").arg(start.transferId).arg(start.fileName));
    if (!transfer->file.tempFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("%1: %2").arg(transfer->file.tempFile->fileName(), transfer->file.tempFile->errorString());
    transfer->file.lastActivityMs = nowMs();
    transfer->speed.windowStartMs = nowMs();
    m_transfers.emplace(start.transferId, std::move(transfer));
    return {};
}

void RelayTunnelService::handleChunk(const QByteArray &frame)
{
    const QByteArrayView bytes(frame);
    // Chunk header layout: the transfer id is big-endian 64 bits at bytes 5..12, the chunk index
    // is 32 bits at 13..16, and the payload length sits at 17..18.
    const qint64 transferId = qFromBigEndian<qint64>(bytes.data() + 5);
    const quint32 index = qFromBigEndian<quint32>(bytes.data() + 13);
    const auto found = m_transfers.find(transferId);
    // Chunks of unknown transfers get no ack.
    if (found == m_transfers.end())
        return;
    ActiveRelayTransfer &transfer = *found->second;
    ActiveUdpTransfer &file = transfer.file;
    file.lastActivityMs = nowMs();
    // A repeated chunk is not written again but is acknowledged again below, which covers an ack
    // that was lost.
    if (!file.receivedChunks.contains(index)) {
        const QByteArrayView payload = relay::chunkPayload(bytes);
        // Written before the next frame is read: the writes of one transfer keep their arrival order.
        const QString error = writeChunk(file, index, payload);
        if (!error.isEmpty()) {
            // Only the first rejected chunk of a transfer is logged. A rejected chunk gets no ack,
            // so the sender may send it again.
            if (!file.rejectedChunkLogged)
                qWarning().noquote() << kLog + QStringLiteral("Chunk %1 of transfer %2 dropped: %3").arg(index).arg(transferId).arg(error);
            file.rejectedChunkLogged = true;
            return;
        }
        file.receivedChunks.insert(index);
        transfer.speed.add(payload.size(), nowMs());
        TransferEvent event;
        event.label = transferLabelOf(file);
        event.fileSize = file.start.fileSize;
        event.status = TransferStatus::inProgress;
        event.progress = chunkProgress(file.receivedChunks.size(), file.start.totalChunks);
        // Speed stays 0 until the first 350 ms window closes, and bytesPerSecond is left unset
        // until then.
        if (transfer.speed.speed > 0)
            event.bytesPerSecond = transfer.speed.speed;
        report(event);
    }
    // The ack echoes the id and index bytes exactly as they arrived.
    sendFrame(udp::encodeChunkAck(bytes.sliced(5, 8), bytes.sliced(13, 4)));
}

QString RelayTunnelService::writeChunk(ActiveUdpTransfer &transfer, quint32 index, QByteArrayView payload)
{
    // No offset means the chunk is rejected before anything is written.
    const auto offset = chunkFileOffset(index, transfer.start.chunkSize, payload.size(), transfer.start.fileSize);
    if (!offset)
        return QStringLiteral("it would end beyond the announced size or past 64-bit offsets");
    QFile &file = *transfer.tempFile;
    // Chunks that arrive in order need no seek, since the previous write left the position at
    // their offset.
    if (file.pos() != *offset && !file.seek(*offset))
        return file.errorString();
    qint64 written = 0;
    while (written < payload.size()) {
        const qint64 n = file.write(payload.data() + written, payload.size() - written);
        // write may take only part of the payload, so the loop repeats until all of it is written.
        // A return of 0 or less ends the loop with the file's error, and an empty payload writes
        // nothing and succeeds.
        if (n <= 0)
            return file.errorString();
        written += n;
    }
    return {};
}

QCoro::Task<> RelayTunnelService::finishTransfer(std::unique_ptr<ActiveRelayTransfer> transfer, QByteArray idBytes)
{
    ActiveUdpTransfer &file = transfer->file;
    const qint64 id = file.start.transferId;
    FinishJob job;
    // prepareFinish fills job. On an error the file is discarded and a failed event reported, with
    // no FileFinishAck sent.
    QString error = prepareFinish(file, m_backupPath, &job);
    if (!error.isEmpty()) {
        failFinish(file, error);
        co_return;
    }
    QFile &temp = *file.tempFile;
    // The size is read from the temporary file before it is verified and placed.
    const qint64 size = temp.size();

    // The id stays in m_finishing across the worker run, which makes handleFileStart refuse any
    // start with this id.
    m_finishing.insert(id);
    QPointer<RelayTunnelService> self(this);
    // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> work = QtConcurrent::run([job] { return verifyAndPlace(job); });
    error = co_await work;
    // If the service was destroyed meanwhile, only a failed file is discarded and no member is
    // touched. A placed file is then neither recorded nor reported.
    if (!self) {
        if (!error.isEmpty())
            discardTempFile(file);
        co_return;
    }
    m_finishing.remove(id);
    if (!error.isEmpty()) {
        failFinish(file, error);
        co_return;
    }
    temp.close();
    recordStoredFile(file.start, job.targetPath, size, m_knownFileKeys, m_recordReceivedFile);
    report(TransferEvent::completed(transferLabelOf(file), size));
    // The sender gets its FileFinishAck only after the file has been placed and recorded.
    sendFrame(udp::encodeFileFinishAck(idBytes));
    qInfo().noquote() << kLog + QStringLiteral("Successfully received file via Relay: %1").arg(QDir::toNativeSeparators(job.targetPath));
}

// Every finish failure ends here: it is logged, the temporary file is deleted and a failed event
// is reported.
void RelayTunnelService::failFinish(ActiveUdpTransfer &transfer, const QString &error)
{
    qWarning().noquote() << kLog + QStringLiteral("Finish file error: %1: %2").arg(transferLabelOf(transfer), error);
    discardTempFile(transfer);
    report(TransferEvent::failed(transferLabelOf(transfer), error));
}

void RelayTunnelService::removeStaleTransfers()
{
    const qint64 now = nowMs();
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        // Example: with a 60 s limit, a transfer last active at 10 s is deleted by a sweep at
        // 70.001 s. Transfers being finished are no longer in the map, so they are never swept.
        if (now - it->second->file.lastActivityMs > m_idleLimit.count()) {
            discardTempFile(it->second->file);
            // erase returns the next element, so removing while iterating skips nothing.
            it = m_transfers.erase(it);
        } else {
            ++it;
        }
    }
}

void RelayTunnelService::report(const TransferEvent &event) const
{
    // Events are dropped while no callback has been given by start.
    if (m_onTransfer)
        m_onTransfer(event);
}

} // namespace nv
