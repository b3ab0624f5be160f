/*
 * Relays one vault's frames between a single host and numbered clients; the host uses id 0 and
 * clients get increasing ids from 1. Client frames pass to the host after RelayRoutes records
 * their transfer claims and Pings. Host replies go back to the client owning the transfer, or for
 * a Pong to the oldest waiting Ping sender. Every frame refreshes its sender's lastFrameMs, which
 * closeIdle compares with the idle limit. A departure emits sessionEnded, and the host leaving
 * closes every client.
 */
#include "RelayRoom.h"

#include "RelayFrames.h"

#include <QDebug>
#include <QTimer>

namespace nv::cloud {

namespace {

const QString kLog = QStringLiteral("[Cloud] ");
const QByteArray kPong = QByteArrayLiteral("PONG");
constexpr int kCloseGraceMs = 5000;

} // namespace

RelayRoom::RelayRoom(TokenKey key, const CloudLimits &limits, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_tag(tokenTag(m_key))
    , m_limits(limits)
    , m_routes(limits.maxTransfersPerClient, limits.maxPendingPings)
{
}

// The sockets are children: QObject cuts their signals to this room before it deletes them.
RelayRoom::~RelayRoom() = default;

void RelayRoom::setHost(QWebSocket *socket)
{
    m_host = Session{socket, monotonicMs(), false};
    watch(socket, kHostId);
    qInfo().noquote() << kLog + QStringLiteral("relay host connected for vault %1 from %2").arg(m_tag, socket->peerAddress().toString());
}

void RelayRoom::addClient(QWebSocket *socket)
{
    // Ids only grow within a room, so an id left in the routes can never match a newer client.
    const ClientId id = m_nextClientId++;
    m_clients.insert(id, Session{socket, monotonicMs(), false});
    watch(socket, id);
    qInfo().noquote() << kLog + QStringLiteral("relay client %1 connected for vault %2 from %3")
                                    .arg(id).arg(m_tag, socket->peerAddress().toString());
}

void RelayRoom::watch(QWebSocket *socket, ClientId id)
{
    socket->setParent(this);
    // Frames or messages over maxFrameBytes are refused by the socket before onFrame sees them.
    socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxFrameBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxFrameBytes));
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray &frame) { onFrame(id, frame, nullptr); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString &text) {
        // Text is classified by its UTF-8 bytes, but the original string is passed on, so a text
        // frame is forwarded as text.
        const QByteArray bytes = text.toUtf8();
        onFrame(id, bytes, &text);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { onGone(id); });
}

void RelayRoom::onFrame(ClientId id, const QByteArray &frame, const QString *text)
{
    const qint64 now = monotonicMs();
    // Id 0 is never given to a client because m_nextClientId starts at 1.
    if (id == kHostId) {
        m_host.lastFrameMs = now;
        onHostFrame(frame, text);
        return;
    }
    const auto it = m_clients.find(id);
    // Frames from an id no longer in the table are ignored.
    if (it == m_clients.end())
        return;
    it->lastFrameMs = now;
    onClientFrame(id, *it, frame, text);
}

void RelayRoom::onHostFrame(const QByteArray &frame, const QString *text)
{
    const FrameInfo info = classifyFrame(frame);
    switch (info.kind) {
    case FrameKind::KeepAlivePing:
        send(m_host.socket, kPong, nullptr);
        return;
    case FrameKind::Pong:
        // A Pong goes to the client whose Ping was passed on earliest; with none waiting, it is
        // dropped.
        if (const auto sender = m_routes.takePingSender())
            toClient(*sender, frame, text);
        return;
    case FrameKind::TransferReply:
    case FrameKind::TransferDone:
        if (const auto owner = m_routes.ownerOf(info.transferId)) {
            // FileFinishAck ends the transfer, so its route is released before forwarding. For
            // example, ChunkAck for transfer 7 goes to its owner and keeps the route, then
            // FileFinishAck for 7 frees it for any client to claim.
            if (info.kind == FrameKind::TransferDone)
                m_routes.release(info.transferId);
            toClient(*owner, frame, text);
        }
        return;
    default:
        return; // nobody to route it to
    }
}

void RelayRoom::onClientFrame(ClientId id, Session &session, const QByteArray &frame, const QString *text)
{
    const FrameInfo info = classifyFrame(frame);
    switch (info.kind) {
    case FrameKind::KeepAlivePing:
        send(session.socket, kPong, nullptr);
        return;
    case FrameKind::KeepAlivePong:
        return;
    case FrameKind::Ping:
        // When too many Pings already wait, this one is not passed on, so the host never sends a
        // Pong the queue cannot place.
        if (!m_routes.notePing(id))
            return;
        break;
    case FrameKind::TransferStart:
    case FrameKind::TransferFrame:
        // Chunks and finishes claim as well as starts, so a transfer whose start was never seen
        // belongs to the first client that names it.
        if (!m_routes.claim(id, info.transferId)) {
            if (!session.conflictLogged)
                qWarning().noquote() << kLog + QStringLiteral("relay client %1 of vault %2: transfer %3 belongs to another client or too many transfers, frames dropped")
                                                   .arg(id).arg(m_tag).arg(info.transferId);
            // Logged once per session, so a client sending many refused frames does not flood the
            // log.
            session.conflictLogged = true;
            return;
        }
        break;
    default:
        break;
    }
    // With no host, client frames are dropped.
    if (!m_host.socket)
        return;
    // The sending client is closed, not the host, when the host's unsent bytes pass
    // maxQueuedBytes. This bounds the host's buffer against one fast client.
    if (m_host.socket->bytesToWrite() > m_limits.maxQueuedBytes) {
        qWarning().noquote() << kLog + QStringLiteral("relay client %1 of vault %2 outruns its host, closing it").arg(id).arg(m_tag);
        closeSession(session.socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Host cannot keep up"));
        return;
    }
    send(m_host.socket, frame, text);
}

void RelayRoom::toClient(ClientId id, const QByteArray &frame, const QString *text)
{
    const auto it = m_clients.constFind(id);
    if (it == m_clients.constEnd() || !it->socket)
        return;
    // Same bound on the reply side: a client that lets its unsent replies pass maxQueuedBytes is
    // closed.
    if (it->socket->bytesToWrite() > m_limits.maxQueuedBytes) {
        qWarning().noquote() << kLog + QStringLiteral("relay client %1 of vault %2 does not read its replies, closing it").arg(id).arg(m_tag);
        closeSession(it->socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Replies not read"));
        return;
    }
    send(it->socket, frame, text);
}

void RelayRoom::onGone(ClientId id)
{
    if (id == kHostId) {
        // This runs inside the socket's own disconnected signal, so deletion is deferred.
        if (QWebSocket *socket = m_host.socket)
            socket->deleteLater();
        // Resetting m_host makes hostOnline false before the clients are closed.
        m_host = Session{};
        qInfo().noquote() << kLog + QStringLiteral("relay host of vault %1 left; closing its %2 client(s)").arg(m_tag).arg(m_clients.size());
        // Works on QPointer copies because a close may end a client and erase it from m_clients
        // during the loop.
        for (QWebSocket *client : clientSockets())
            closeSession(client, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Host disconnected"));
    } else {
        const auto it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        if (it->socket)
            it->socket->deleteLater();
        m_clients.erase(it);
        // Frees this client's transfer ids and its waiting Pings.
        m_routes.forgetClient(id);
        qInfo().noquote() << kLog + QStringLiteral("relay client %1 of vault %2 left").arg(id).arg(m_tag);
    }
    emit sessionEnded();
}

void RelayRoom::closeIdle(qint64 nowMs)
{
    // Collected first: a close may end a session, and change the table, before it returns.
    QList<QPointer<QWebSocket>> idle;
    // For example, with relayIdleMs 60000 and a last frame at 1000, nowMs 61001 gives 60001, which
    // is over the limit, so the session is idle.
    const auto isIdle = [&](const Session &s) { return s.socket && nowMs - s.lastFrameMs > m_limits.relayIdleMs; };
    if (isIdle(m_host))
        idle.append(m_host.socket);
    for (const Session &client : std::as_const(m_clients)) {
        if (isIdle(client))
            idle.append(client.socket);
    }
    for (const QPointer<QWebSocket> &socket : std::as_const(idle))
        closeSession(socket, QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Idle"));
}

QList<QPointer<QWebSocket>> RelayRoom::clientSockets() const
{
    QList<QPointer<QWebSocket>> sockets;
    for (const Session &client : m_clients)
        sockets.append(client.socket);
    return sockets;
}

void RelayRoom::send(QWebSocket *socket, const QByteArray &frame, const QString *text)
{
    if (!socket)
        return;
    // The reply keeps the frame type: text goes out as text, binary as binary.
    if (text)
        socket->sendTextMessage(*text);
    else
        socket->sendBinaryMessage(frame);
}

void RelayRoom::closeSession(QWebSocket *socket, QWebSocketProtocol::CloseCode code, const QString &reason)
{
    // Sockets that are already closing or gone are skipped, so a second close starts no second
    // timer.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->close(code, reason);
    // A peer that never answers the close is cut.
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

} // namespace nv::cloud
