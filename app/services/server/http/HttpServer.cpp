/*
 * Accepts TCP connections and creates an HttpConnection for each socket, all sharing one immutable
 * router. Each connection stays in a set until it emits closed() or close() tears everything down.
 * Sockets past maxConnections get a fixed 503 and are drained and dropped. Requests are logged
 * through a callback given to each connection.
 */
#include "HttpServer.h"

#include <QDebug>
#include <QTimer>

#include <sys/socket.h>

namespace nv {

HttpServer::HttpServer(HttpRouter router, const HttpLimits &limits, QString logPrefix, QObject *parent)
    : QObject(parent)
    , m_router(std::make_shared<const HttpRouter>(std::move(router)))
    , m_limits(limits)
    , m_logPrefix(std::move(logPrefix))
{
}

HttpServer::~HttpServer() { close(); }

std::unique_ptr<QTcpServer> HttpServer::createListener() { return std::make_unique<QTcpServer>(); }

bool HttpServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto listener = createListener();
    if (!listener->listen(address, port)) {
        if (error)
            *error = listener->errorString();
        return false;
    }
    // Connected only after listen succeeds; a failed listener is destroyed with its local pointer.
    connect(listener.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
    m_listener = std::move(listener);
    return true;
}

bool HttpServer::isListening() const { return m_listener && m_listener->isListening(); }

quint16 HttpServer::serverPort() const { return m_listener ? m_listener->serverPort() : 0; }

void HttpServer::close()
{
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    // Copying and clearing the set first makes the closed() handler's remove() fail, so each
    // connection gets exactly one deleteLater, from this loop.
    const auto connections = m_connections;
    m_connections.clear();
    for (HttpConnection *connection : connections) {
        connection->closeNow();
        connection->deleteLater();
    }
}

void HttpServer::acceptPending()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        // Checked per socket, so one burst can be partly accepted and partly refused.
        if (m_connections.size() >= m_limits.maxConnections) {
            refuseBusy(socket);
            continue;
        }
        auto *connection = new HttpConnection(socket, m_router, m_limits,
                                              [this](const HttpRequest &r, int s, qint64 ms) { logRequest(r, s, ms); }, this);
        m_connections.insert(connection);
        connect(connection, &HttpConnection::closed, this, [this, connection] {
            // The remove() result guards against a second deleteLater when close() has already
            // taken the connection.
            if (m_connections.remove(connection))
                connection->deleteLater();
        });
    }
}

void HttpServer::refuseBusy(QTcpSocket *socket)
{
    qWarning().noquote() << m_logPrefix + QStringLiteral("connection limit reached (%1), refusing %2")
                                              .arg(m_limits.maxConnections)
                                              .arg(socket->peerAddress().toString());
    socket->write("HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    // Once written, half-close and drain briefly, so the client reads the answer instead of a reset.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    });
    // Incoming data is discarded; the socket deletes itself on disconnect, and the timer aborts it
    // after two seconds if the client never hangs up.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
}

void HttpServer::logRequest(const HttpRequest &request, int status, qint64 elapsedMs) const
{
    qInfo().noquote() << m_logPrefix
                             + QStringLiteral("%1 %2 %3 %4ms")
                                   .arg(QString::fromLatin1(request.method), request.path)
                                   .arg(status)
                                   .arg(elapsedMs);
}

} // namespace nv
