/*
 * Keeps at most one WebSocket to the relay and turns its signals into the link's state.
 * connectOnce opens a fresh socket and waits on m_attemptEnded until onConnected or onClosed marks
 * the attempt over, or until the connect limit runs out. Once the link is up, each incoming frame
 * restarts the silence clock and decodable datagrams are emitted. The keep-alive timer pings, or
 * reports the link lost after too long a silence. release tears the socket down before each
 * attempt, on loss and in the destructor.
 */
#include "RelayLink.h"

#include "services/transport/RelayFrameRules.h"

#include <QWebSocket>

#include <chrono>

namespace nv::send {

namespace {
const QByteArray kKeepAlivePing = QByteArrayLiteral("PING");
}

RelayLink::RelayLink(QUrl url, QObject *parent) : QObject(parent), m_url(std::move(url))
{
    m_keepAlive.setInterval(kKeepAliveMs);
    connect(&m_keepAlive, &QTimer::timeout, this, &RelayLink::onKeepAliveTick);
}

RelayLink::~RelayLink() { release(); }

QCoro::Task<QString> RelayLink::connectOnce()
{
    // Dropping any earlier socket and its connections first keeps stale signals away from the new
    // attempt.
    release();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket *socket = m_socket;
    connect(socket, &QWebSocket::connected, this, &RelayLink::onConnected);
    connect(socket, &QWebSocket::disconnected, this, &RelayLink::onClosed);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &RelayLink::onClosed);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RelayLink::onFrame);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { onFrame(text.toUtf8()); });
    m_attemptOver = false;
    socket->open(m_url);
    QElapsedTimer trying;
    trying.start();
    // Each wait gets only the time still left: after 2500 ms of trying, the next wait is 7000 -
    // 2500 = 4500 ms.
    while (!m_attemptOver && trying.elapsed() < kConnectLimitMs) {
        auto ended = m_attemptEnded.wait(std::chrono::milliseconds(kConnectLimitMs - trying.elapsed()));
        co_await ended;
    }
    if (m_connected)
        co_return QString();
    // A socket that was replaced or released meanwhile is not asked for its error, and an empty
    // reason falls back to the timeout text.
    QString why = m_socket == socket ? socket->errorString() : QString();
    if (why.isEmpty())
        why = QStringLiteral("no answer within %1 s").arg(kConnectLimitMs / 1000);
    release();
    co_return why;
}

bool RelayLink::send(const QByteArray &frame)
{
    if (!m_connected)
        return false;
    // A partial write counts as failure, as does any send while disconnected.
    return m_socket->sendBinaryMessage(frame) == frame.size();
}

void RelayLink::abort(const QString &reason)
{
    if (m_connected)
        lose(reason);
}

void RelayLink::onConnected()
{
    m_connected = true;
    m_sinceLastFrame.start();
    m_keepAlive.start();
    m_attemptOver = true;
    m_attemptEnded.wake();
}

void RelayLink::onClosed()
{
    // A close or error before the link was up only ends the pending attempt; connectionLost is
    // kept for connections that were up.
    if (!m_connected) {
        m_attemptOver = true;
        m_attemptEnded.wake();
        return;
    }
    const QString code = m_socket && m_socket->closeCode() != QWebSocketProtocol::CloseCodeNormal
                             ? QStringLiteral(" (close code %1)").arg(int(m_socket->closeCode()))
                             : QString();
    lose((m_socket ? m_socket->errorString() : QString()) + code);
}

void RelayLink::onFrame(const QByteArray &frame)
{
    m_sinceLastFrame.start();
    // The cloud's answers to the keep-alive, and anything else of at most 4 bytes, are no protocol.
    if (nv::relay::keepAliveOf(frame) != nv::relay::KeepAlive::None)
        return;
    if (const auto message = nv::udp::decodeDatagram(frame))
        emit messageReceived(*message);
}

void RelayLink::onKeepAliveTick()
{
    if (!m_connected)
        return;
    // The cloud answers each ping, so silence past kSilenceLimitMs means the link is gone even
    // without a close.
    if (m_sinceLastFrame.elapsed() > kSilenceLimitMs) {
        lose(QStringLiteral("nothing heard from the relay for %1 s").arg(m_sinceLastFrame.elapsed() / 1000));
        return;
    }
    send(kKeepAlivePing);
}

void RelayLink::lose(const QString &reason)
{
    release();
    emit connectionLost(reason);
}

void RelayLink::release()
{
    m_connected = false;
    m_keepAlive.stop();
    if (!m_socket)
        return;
    // Disconnecting first keeps abort's own disconnected and error signals from re-entering
    // onClosed. deleteLater is used because release can run inside one of this socket's signal
    // handlers.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

} // namespace nv::send
