/*
 * Admits relay connections in two passes. The HTTP answer checks the ask against current load and
 * hands the raw socket to a QWebSocketServer, which completes the handshake. Each resulting
 * WebSocket is then judged again and placed in its vault's room, created on first use. The hub
 * counts sessions across all rooms, drops a room when its last session ends, and a timer
 * periodically asks every room to close idle sessions.
 */
#include "RelayHub.h"

#include "RelayRoom.h"

#include <QDebug>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

namespace nv::cloud {

namespace {

const QString kLog = QStringLiteral("[Cloud] ");
constexpr int kHandshakeTimeoutMs = 10000;

bool asksForWebSocket(const HttpRequest &request)
{
    // A missing header becomes empty and so does not match. Lowercasing lets "WebSocket" match,
    // and contains accepts a list such as "keep-alive, websocket".
    const QByteArray upgrade = request.header("upgrade").value_or(QByteArray()).toLower();
    return request.method == "GET" && upgrade.contains("websocket");
}

} // namespace

RelayHub::RelayHub(const CloudLimits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_server(QStringLiteral("norvale-cloud"), QWebSocketServer::NonSecureMode)
{
    m_server.setHandshakeTimeout(kHandshakeTimeoutMs);
    connect(&m_server, &QWebSocketServer::newConnection, this, &RelayHub::admitPending);
    // The sweep runs about four times per idle limit, kept between 50 ms and 5 s. For example,
    // relayIdleMs 60000 gives 15000, clamped to 5000, so a session is closed at most about 5 s
    // after it passes the limit.
    m_sweepTimer.setInterval(int(std::clamp<qint64>(m_limits.relayIdleMs / 4, 50, 5000)));
    connect(&m_sweepTimer, &QTimer::timeout, this, &RelayHub::sweepIdle);
    m_sweepTimer.start();
}

RelayHub::~RelayHub() = default;

RelayLoad RelayHub::loadFor(const TokenKey &key) const
{
    const RelayRoom *room = m_rooms.value(key);
    return RelayLoad{room && room->hostOnline(), room ? room->clientCount() : 0, m_sessions};
}

HttpResponse RelayHub::upgrade(const HttpRequest &request)
{
    if (!asksForWebSocket(request)) {
        // A 426 with an upgrade header tells the client which protocol to switch to.
        HttpResponse refusal = HttpResponse::error(426, QStringLiteral("WebSocket upgrade required"));
        refusal.setHeader("upgrade", "websocket");
        return refusal;
    }
    const RelayAsk ask = readRelayAsk(request.query);
    const RelayVerdict verdict = judgeRelayAsk(ask, loadFor(tokenKey(ask.vaultToken)), m_limits);
    if (verdict.status != 0)
        return HttpResponse::error(verdict.status, verdict.reason);
    HttpResponse response;
    response.status = 101;
    // The QPointer covers the hub being destroyed before the HTTP server hands over the socket;
    // the socket is then deleted instead of used.
    response.takeOver = [hub = QPointer<RelayHub>(this)](QTcpSocket *socket) {
        if (hub)
            hub->takeOver(socket);
        else
            socket->deleteLater();
    };
    return response;
}

void RelayHub::takeOver(QTcpSocket *socket)
{
    // Replies are small frames that must not wait for Nagle's algorithm behind the sender's delayed ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The WebSocket server reads the request again and answers the handshake itself.
    m_server.handleConnection(socket);
}

void RelayHub::admitPending()
{
    // One newConnection signal may stand for several connections, so the queue is drained.
    while (m_server.hasPendingConnections())
        admit(m_server.nextPendingConnection());
}

void RelayHub::admit(QWebSocket *socket)
{
    // Checked again: another session may have come or gone since the HTTP answer.
    const RelayAsk ask = readRelayAsk(QUrlQuery(socket->requestUrl()));
    const TokenKey key = tokenKey(ask.vaultToken);
    const RelayVerdict verdict = judgeRelayAsk(ask, loadFor(key), m_limits);
    if (verdict.status != 0) {
        qWarning().noquote() << kLog + QStringLiteral("relay session refused after the handshake: %1").arg(verdict.reason);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, verdict.reason);
        // A refused socket never joins a room, so it is deleted here once the close completes.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    RelayRoom *room = roomFor(key);
    // Incremented once per admitted session and decremented in onSessionEnded, which each room
    // signals as a host or client leaves.
    ++m_sessions;
    if (*ask.role == RelayRole::Host)
        room->setHost(socket);
    else
        room->addClient(socket);
}

RelayRoom *RelayHub::roomFor(const TokenKey &key)
{
    if (RelayRoom *room = m_rooms.value(key))
        return room;
    auto *room = new RelayRoom(key, m_limits, this);
    m_rooms.insert(key, room);
    // The captured pointer tells onSessionEnded which room's remaining sessions to check.
    connect(room, &RelayRoom::sessionEnded, this, [this, room] { onSessionEnded(room); });
    return room;
}

void RelayHub::onSessionEnded(RelayRoom *room)
{
    --m_sessions;
    // A room stays while any session remains. When the last one leaves, the room is removed by
    // value, since its key is private to it, and deleted later because the signal comes from
    // inside the room's own handler.
    if (room->sessionCount() > 0)
        return;
    m_rooms.removeIf([room](const auto &entry) { return entry.value() == room; });
    room->deleteLater();
}

bool RelayHub::hostOnline(const TokenKey &key) const
{
    const RelayRoom *room = m_rooms.value(key);
    return room && room->hostOnline();
}

int RelayHub::clientCount(const TokenKey &key) const
{
    const RelayRoom *room = m_rooms.value(key);
    return room ? room->clientCount() : 0;
}

void RelayHub::sweepIdle()
{
    const qint64 now = monotonicMs();
    // The sweep works on a copy because closing a session can end a room and remove it from
    // m_rooms during the loop. deleteLater keeps the room valid until the loop returns.
    const auto rooms = m_rooms.values();
    for (RelayRoom *room : rooms)
        room->closeIdle(now);
}

} // namespace nv::cloud
