/*
 * Runs the receiving end of the UDP file protocol on one socket that start() binds and stop()
 * tears down. drainSocket reads each datagram, and handleDatagram routes it: STUN binding answers
 * end a pending discovery, punch probes get acknowledgements, and everything else is decoded as
 * Ping, FileStart, Chunk or FileFinish. A FileStart opens a temporary file under the backup root,
 * kept in m_transfers by transfer id. Chunks are written at checked offsets and acknowledged. A
 * FileFinish takes the transfer out of the map and hands it to a coroutine that verifies and
 * places the file on a worker thread. A cleanup timer drops idle transfers, and a generation
 * counter with a single-shot timer bounds each STUN discovery.
 */
#include "UdpSyncReceiver.h"

#include "PunchRules.h"
#include "TransferFinish.h"
#include "UdpProtocol.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace nv {

namespace {

const QString kLog = QStringLiteral("[UdpSyncReceiver] ");

// Callers pass 0.0 at the start and chunkProgress's ratio afterwards, so this event never reaches
// 1.0; only the completed event does.
TransferEvent progressEvent(const ActiveUdpTransfer &transfer, double progress)
{
    TransferEvent event;
    event.label = transferLabel(transfer.start.deviceName, transfer.start.folderName, transfer.start.fileName);
    event.fileSize = transfer.start.fileSize;
    event.status = TransferStatus::inProgress;
    event.progress = progress;
    return event;
}

} // namespace

UdpSyncReceiver::UdpSyncReceiver(QObject *parent)
    : QObject(parent)
{
    // m_clock feeds nowMs(), the monotonic time that lastActivityMs and the idle check in
    // removeStaleTransfers compare.
    m_clock.start();
    // The default is a sweep every 15 seconds against the 60-second m_idleLimit; setCleanupPeriods
    // can change both.
    m_cleanupTimer.setInterval(std::chrono::seconds(15));
    connect(&m_cleanupTimer, &QTimer::timeout, this, &UdpSyncReceiver::removeStaleTransfers);
    m_stunTimer.setSingleShot(true);
    m_stunTimer.setInterval(std::chrono::seconds(4));
    // If the limit runs out with no answer, this ends the discovery with nothing; finishStun
    // ignores it when an answer already cleared m_stunPending.
    connect(&m_stunTimer, &QTimer::timeout, this, [this] { finishStun(std::nullopt); });
}

// stop() discards each open transfer's temporary file and releases the socket before the object
// goes away.
UdpSyncReceiver::~UdpSyncReceiver() { stop(); }

QString UdpSyncReceiver::tempFolder(const QString &backupRoot) { return backupRoot + QStringLiteral("/.tmp_udp"); }

QString UdpSyncReceiver::tempFileName(qint64 transferId, const QString &fileName)
{
    // Example: transfer 42 of IMG_1.jpg gives transfer_42_IMG_1.jpg.tmp; the id keeps two
    // transfers of the same name apart.
    return QStringLiteral("transfer_%1_%2.tmp").arg(transferId).arg(fileName);
}

void UdpSyncReceiver::setCleanupPeriods(std::chrono::milliseconds interval, std::chrono::milliseconds idleLimit)
{
    m_cleanupTimer.setInterval(interval);
    // The idle limit is read on every sweep and compared with each transfer's time since its last
    // FileStart or chunk.
    m_idleLimit = idleLimit;
}

bool UdpSyncReceiver::start(QString backupPath, QSet<QString> &knownFileKeys, std::function<void()> onPublicAddressChanged,
                            TransferCallback onTransfer, int port, QString vaultToken)
{
    // Restarting first clears the previous socket, transfers and pending discovery, so start can
    // be called again with a new port or token.
    stop();
    m_backupPath = std::move(backupPath);
    // Only the pointer is kept and finishTransfer passes it on, so the set must stay alive while
    // transfers can finish.
    m_knownFileKeys = &knownFileKeys;
    m_onPublicAddressChanged = std::move(onPublicAddressChanged);
    m_onTransfer = std::move(onTransfer);
    m_vaultToken = std::move(vaultToken);
    // On failure no handler is connected and the cleanup timer stays stopped; lastError() holds
    // the reason.
    if (!bindSocket(port))
        return false;
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpSyncReceiver::drainSocket);
    m_cleanupTimer.start();
    // One discovery per start, and only when a STUN host was set before start.
    if (!m_stunHost.isEmpty())
        refreshStunAddress();
    return true;
}

void UdpSyncReceiver::setStunServer(const QString &host, int port)
{
    m_stunHost = host.trimmed();
    m_stunPort = port;
}

void UdpSyncReceiver::refreshStunAddress()
{
    // Without a socket or a host the signal still fires with nothing, so a caller waiting on
    // stunFinished gets an outcome.
    if (!m_socket || m_stunHost.isEmpty()) {
        emit stunFinished(std::nullopt);
        return;
    }
    // Each discovery gets a new generation; a lookup that returns carrying an older one is dropped
    // in sendStunRequest.
    const quint64 generation = ++m_stunGeneration;
    m_stunPending = true;
    m_stunTimer.start();   // the limit covers the lookup too
    QHostInfo::lookupHost(m_stunHost, this, [this, generation](const QHostInfo &lookup) { sendStunRequest(lookup, generation); });
}

void UdpSyncReceiver::sendStunRequest(const QHostInfo &lookup, quint64 generation)
{
    // The lookup is also dropped when the time limit or an answer has already ended this
    // discovery.
    if (generation != m_stunGeneration || !m_stunPending)
        return;
    // The socket is IPv4: the first IPv4 address of the lookup is the only one it can reach.
    QHostAddress server;
    for (const QHostAddress &address : lookup.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            server = address;
            break;
        }
    }
    // A null address means the lookup gave no IPv4 result; the error is logged only if the lookup
    // reported one.
    if (server.isNull()) {
        if (lookup.error() != QHostInfo::NoError)
            qWarning().noquote() << kLog + QStringLiteral("STUN refresh error: %1").arg(lookup.errorString());
        finishStun(std::nullopt);
        return;
    }
    // The request leaves through the receiving socket itself, so the mapped address the server
    // reports is that socket's public endpoint; the answer returns through drainSocket.
    if (!m_socket || m_socket->writeDatagram(stun::bindingRequest(), server, quint16(m_stunPort)) < 0) {
        qWarning().noquote() << kLog + QStringLiteral("STUN refresh error: %1").arg(m_socket ? m_socket->errorString() : QStringLiteral("no socket"));
        finishStun(std::nullopt);
    }
}

void UdpSyncReceiver::finishStun(std::optional<UdpStunResult> result)
{
    // This guard keeps one stunFinished per discovery: a late answer after the timeout, or the
    // timer after an answer, returns here.
    if (!m_stunPending)
        return;
    m_stunPending = false;
    m_stunTimer.stop();
    if (result) {
        qInfo().noquote() << kLog + QStringLiteral("STUN discovered public UDP on active socket: %1").arg(result->toString());
        if (m_onPublicAddressChanged)
            m_onPublicAddressChanged();
    }
    emit stunFinished(result);
}

bool UdpSyncReceiver::bindSocket(int port)
{
    // A null m_listenAddress, the default, binds every IPv4 interface.
    const QHostAddress address = m_listenAddress.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : m_listenAddress;
    auto *socket = new QUdpSocket(this);
    // Not shared: a port another program holds must fail the bind, not be joined.
    if (socket->bind(address, quint16(port), QAbstractSocket::DontShareAddress)) {
        qInfo().noquote() << kLog + QStringLiteral("Listening on UDP port %1").arg(socket->localPort());
        useSocket(socket);
        return true;
    }
    qWarning().noquote() << kLog + QStringLiteral("Bind port %1 failed (%2), binding port 0...").arg(port).arg(socket->errorString());
    // Port 0 lets the system choose a free port; boundPort() then reports it.
    if (socket->bind(address, 0, QAbstractSocket::DontShareAddress)) {
        qInfo().noquote() << kLog + QStringLiteral("Listening on fallback UDP port %1").arg(socket->localPort());
        useSocket(socket);
        return true;
    }
    m_lastError = socket->errorString();
    qWarning().noquote() << kLog + QStringLiteral("Bind port 0 failed: %1").arg(m_lastError);
    // Deleted here because the socket never became m_socket.
    delete socket;
    return false;
}

void UdpSyncReceiver::useSocket(QUdpSocket *socket)
{
    // Room for a full sending window, so bursts are not dropped by the kernel.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    m_socket = socket;
}

void UdpSyncReceiver::stop()
{
    m_cleanupTimer.stop();
    m_stunTimer.stop();
    m_stunPending = false;
    // Raising the generation makes a host lookup still in flight drop its result.
    ++m_stunGeneration;
    for (auto &[id, transfer] : m_transfers)
        discardTempFile(*transfer);
    // Transfers already handed to finishTransfer are no longer in the map and are not touched
    // here.
    m_transfers.clear();
    if (m_socket) {
        // Disconnecting first keeps drainSocket from running on the closing socket; deleteLater
        // defers deletion to the event loop.
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

quint16 UdpSyncReceiver::boundPort() const { return m_socket ? m_socket->localPort() : 0; }

bool UdpSyncReceiver::isListening() const { return m_socket && m_socket->state() == QAbstractSocket::BoundState; }

void UdpSyncReceiver::drainSocket()
{
    // One reused buffer and one read per datagram: this loop runs for every chunk.
    QHostAddress sender;
    quint16 senderPort = 0;
    // m_socket is checked each round, so the loop ends if it is cleared while a datagram is being
    // handled.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        // The 64 KiB buffer holds any UDP payload; fromRawData wraps it without copying, so the
        // view lasts only until the next read.
        const qint64 n = m_socket->readDatagram(m_readBuffer.data(), m_readBuffer.size(), &sender, &senderPort);
        // A negative count ends this drain, and the next readyRead starts another; empty datagrams
        // are skipped.
        if (n < 0)
            break;
        if (n > 0)
            handleDatagram(QByteArray::fromRawData(m_readBuffer.constData(), n), sender, senderPort);
    }
}

void UdpSyncReceiver::handleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort)
{
    // A STUN candidate that does not parse as an answer falls through to the later checks and to
    // the protocol decoder.
    if (udp::isStunAnswerCandidate(datagram) && handleStunAnswer(datagram))
        return;
    if (udp::isPunchProbe(datagram, m_vaultToken) && handlePunchProbe(sender, senderPort))
        return;
    handleProtocol(datagram, sender, senderPort);
}

bool UdpSyncReceiver::handleStunAnswer(QByteArrayView datagram)
{
    const auto result = stun::parseBindingAnswer(datagram);
    if (!result)
        return false;
    // An answer without a waiting discovery still tells the port the outside sees.
    m_publicUdpPort = result->port;
    // finishStun ignores this when nothing is pending, but the port above is updated either way.
    finishStun(result);
    return true;
}

bool UdpSyncReceiver::handlePunchProbe(const QHostAddress &sender, quint16 senderPort)
{
    const QByteArray ack = udp::encodePunchAck(m_vaultToken);
    // Three copies of the ACK go to the probe's source address and port, and the probe is always
    // claimed.
    for (int i = 0; i < 3; ++i)
        send(ack, sender, senderPort);
    qInfo().noquote() << kLog + QStringLiteral("Responded with 3 punch ACKs to %1:%2").arg(sender.toString()).arg(senderPort);
    return true;
}

void UdpSyncReceiver::sendPunchProbes(const QString &ip, int port)
{
    if (!m_socket)
        return;
    QHostAddress target;
    // Only a dotted IPv4 literal: a name would need a lookup the cloud never asked for.
    if (!target.setAddress(ip) || target.protocol() != QAbstractSocket::IPv4Protocol || port < 1 || port > 65535)
        return;
    const QByteArray probe = udp::encodePunchProbe(m_vaultToken);
    // Every port in the returned set gets three probes.
    const QList<int> ports = punchTargetPorts(port);
    for (int targetPort : ports) {
        for (int i = 0; i < 3; ++i)
            m_socket->writeDatagram(probe, target, quint16(targetPort));   // a failed send is left to the next poll
    }
    qInfo().noquote() << kLog + QStringLiteral("Sent UDP punch probe burst to %1 on ports %2").arg(ip, portSetText(ports));
}

void UdpSyncReceiver::handleProtocol(QByteArrayView datagram, const QHostAddress &sender, quint16 senderPort)
{
    const auto message = udp::decodeDatagram(datagram);
    // A datagram that does not decode is dropped without a reply.
    if (!message)
        return;
    switch (message->type) {
    case udp::MessageType::Ping:
        send(udp::encodePong(), sender, senderPort);
        break;
    case udp::MessageType::FileStart:
        handleFileStart(message->body, sender, senderPort);
        break;
    case udp::MessageType::Chunk:
        handleChunk(message->transferId, message->idBytes, message->indexBytes, message->chunkIndex, message->body, sender, senderPort);
        break;
    case udp::MessageType::FileFinish: {
        auto found = m_transfers.find(message->transferId);
        if (found == m_transfers.end())
            return;   // unknown, or a repeated finish: no answer
        // With the transfer out of the map, a repeated FileFinish finds nothing, and neither the
        // idle sweep nor stop() touch it while it is placed.
        std::unique_ptr<ActiveUdpTransfer> transfer = std::move(found->second);
        m_transfers.erase(found);
        // finishTransfer runs up to its first co_await; this handler then returns while the
        // placement continues on a worker thread.
        finishTransfer(std::move(transfer), message->idBytes.toByteArray(), sender, senderPort);
        break;
    }
    default:
        break;   // replies arriving here mean nothing to the receiver
    }
}

void UdpSyncReceiver::handleFileStart(QByteArrayView json, const QHostAddress &sender, quint16 senderPort)
{
    const UdpFileStartParse parsed = parseFileStart(json, m_vaultToken, QDateTime::currentMSecsSinceEpoch());
    // A foreign token is dropped with no log and no reply.
    if (parsed.outcome == UdpFileStartParse::Outcome::WrongToken)
        return;
    if (parsed.outcome == UdpFileStartParse::Outcome::Invalid) {
        qWarning().noquote() << kLog + QStringLiteral("handleFileStart error: %1").arg(parsed.error);
        return;
    }
    if (m_finishing.contains(parsed.start.transferId)) {
        // Its temporary file is being moved into place; the sender repeats the start once that is over.
        qWarning().noquote() << kLog + QStringLiteral("handleFileStart error: transfer %1 is still finishing").arg(parsed.start.transferId);
        return;
    }
    // On success openTransfer leaves the transfer in m_transfers, which the at() below depends on.
    const QString error = openTransfer(parsed.start);
    if (!error.isEmpty()) {
        qWarning().noquote() << kLog + QStringLiteral("handleFileStart error: %1").arg(error);
        return;
    }
    // The start is acknowledged only after its temporary file is open.
    send(udp::encodeFileStartAck(parsed.start.transferId), sender, senderPort);
    report(progressEvent(*m_transfers.at(parsed.start.transferId), 0.0));
}

QString UdpSyncReceiver::openTransfer(const UdpFileStart &start)
{
    // A repeated start replaces the transfer. Its file goes too: under another name nothing would ever remove it.
    if (auto old = m_transfers.find(start.transferId); old != m_transfers.end()) {
        discardTempFile(*old->second);
        m_transfers.erase(old);
    }
    const QString folder = tempFolder(m_backupPath);
    // Example: an empty backup path would give "/.tmp_udp" at the filesystem root, so it is
    // refused.
    if (m_backupPath.isEmpty() || !QDir().mkpath(folder))
        return QStringLiteral("cannot create %1").arg(folder);
    auto transfer = std::make_unique<ActiveUdpTransfer>();
    transfer->start = start;
    transfer->tempFile = std::make_unique<QFile>(folder + QLatin1Char('/') + tempFileName(start.transferId, start.fileName));
    // Truncate empties a leftover file of the same id; Unbuffered writes go straight to the file.
    if (!transfer->tempFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("%1: %2").arg(transfer->tempFile->fileName(), transfer->tempFile->errorString());
    transfer->lastActivityMs = nowMs();
    m_transfers.emplace(start.transferId, std::move(transfer));
    return {};
}

void UdpSyncReceiver::handleChunk(qint64 transferId, QByteArrayView idBytes, QByteArrayView indexBytes, quint32 index,
                                  QByteArrayView payload, const QHostAddress &sender, quint16 senderPort)
{
    const auto found = m_transfers.find(transferId);
    if (found == m_transfers.end())
        return;
    ActiveUdpTransfer &transfer = *found->second;
    // Every chunk, duplicates included, refreshes the activity time that keeps the transfer out of
    // the idle sweep.
    transfer.lastActivityMs = nowMs();
    // A repeated index is not written again but is still acknowledged below, so an ACK that was
    // lost can be answered again.
    if (!transfer.receivedChunks.contains(index)) {
        const QString error = writeChunk(transfer, index, payload);
        if (!error.isEmpty()) {
            // Unacknowledged: the sender repeats it, or gives up.
            if (!transfer.rejectedChunkLogged)
                qWarning().noquote() << kLog + QStringLiteral("Chunk %1 of transfer %2 dropped: %3").arg(index).arg(transferId).arg(error);
            // Only the first rejected chunk of a transfer is logged, so retries of a bad chunk do
            // not fill the log.
            transfer.rejectedChunkLogged = true;
            return;
        }
        // Recorded only after a successful write; progress counts distinct indices, e.g. 3 of 10
        // chunks gives 0.3.
        transfer.receivedChunks.insert(index);
        report(progressEvent(transfer, chunkProgress(transfer.receivedChunks.size(), transfer.start.totalChunks)));
    }
    send(udp::encodeChunkAck(idBytes, indexBytes), sender, senderPort);
}

QString UdpSyncReceiver::writeChunk(ActiveUdpTransfer &transfer, quint32 index, QByteArrayView payload)
{
    // Example: index 2, chunkSize 1024 and a 500-byte payload give offset 2048 ending at 2548,
    // accepted when the announced size is 0 or at least 2548.
    const auto offset = chunkFileOffset(index, transfer.start.chunkSize, payload.size(), transfer.start.fileSize);
    if (!offset)
        return QStringLiteral("it would end beyond the announced size or past 64-bit offsets");
    QFile &file = *transfer.tempFile;
    // In-order chunks continue where the last write ended: no seek needed.
    if (file.pos() != *offset && !file.seek(*offset))
        return file.errorString();
    qint64 written = 0;
    // Loops because write may store fewer bytes than asked; a count of 0 or less is a failure.
    while (written < payload.size()) {
        const qint64 n = file.write(payload.data() + written, payload.size() - written);
        if (n <= 0)
            return file.errorString();
        written += n;
    }
    return {};
}

QCoro::Task<> UdpSyncReceiver::finishTransfer(std::unique_ptr<ActiveUdpTransfer> transfer, QByteArray idBytes, QHostAddress sender,
                                              quint16 senderPort)
{
    const qint64 id = transfer->start.transferId;
    FinishJob job;
    // prepareFinish fills job; an error here fails the transfer before any thread work starts.
    QString error = prepareFinish(*transfer, m_backupPath, &job);
    if (!error.isEmpty()) {
        failFinish(*transfer, error);
        co_return;
    }
    QFile &temp = *transfer->tempFile;
    // Read before the file moves; this size is what gets recorded and reported.
    const qint64 size = temp.size();

    // While the id is here, a FileStart with the same id is refused, so openTransfer cannot
    // truncate the file being placed.
    m_finishing.insert(id);
    // The QPointer shows whether the receiver was destroyed while the coroutine was suspended; the
    // transfer itself is owned by this frame.
    QPointer<UdpSyncReceiver> self(this);
    // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> work = QtConcurrent::run([job] { return verifyAndPlace(job); });
    error = co_await work;
    // Once the receiver is gone, only a failed placement's temporary file is removed; no event or
    // ACK is sent.
    if (!self) {
        if (!error.isEmpty())
            discardTempFile(*transfer);
        co_return;
    }
    m_finishing.remove(id);
    if (!error.isEmpty()) {
        failFinish(*transfer, error);
        co_return;
    }
    temp.close();
    recordStoredFile(transfer->start, job.targetPath, size, m_knownFileKeys, m_recordReceivedFile);
    report(TransferEvent::completed(transferLabelOf(*transfer), size));
    // The finish ACK is the last step, sent only once the file is placed, recorded and reported.
    send(udp::encodeFileFinishAck(idBytes), sender, senderPort);
    qInfo().noquote() << kLog + QStringLiteral("Successfully received UDP file: %1").arg(QDir::toNativeSeparators(job.targetPath));
}

void UdpSyncReceiver::failFinish(ActiveUdpTransfer &transfer, const QString &error)
{
    // Serves both prepare and placement errors: logs, deletes the temporary file and reports a
    // failed event.
    qWarning().noquote() << kLog + QStringLiteral("Finish file error: %1: %2").arg(transferLabelOf(transfer), error);
    discardTempFile(transfer);
    report(TransferEvent::failed(transferLabelOf(transfer), error));
}

void UdpSyncReceiver::removeStaleTransfers()
{
    const qint64 now = nowMs();
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        // Example: limit 60000 ms, last activity at 10000 and now 75000 give 65000, so the
        // transfer and its file go; erase returns the next iterator.
        if (now - it->second->lastActivityMs > m_idleLimit.count()) {
            discardTempFile(*it->second);
            it = m_transfers.erase(it);
        } else {
            ++it;
        }
    }
}

void UdpSyncReceiver::report(const TransferEvent &event) const
{
    // Without a callback, events are dropped.
    if (m_onTransfer)
        m_onTransfer(event);
}

void UdpSyncReceiver::send(const QByteArray &datagram, const QHostAddress &to, quint16 port)
{
    if (m_socket)
        m_socket->writeDatagram(datagram, to, port);   // a lost reply is repeated by the sender's retry
}

} // namespace nv
