#pragma once

#include "CloudLimits.h"
#include "RelayRoutes.h"
#include "TokenRules.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWebSocket>

namespace nv::cloud {

// One vault's relay: its host, its clients, and the routes that send each reply of the host to the client it
// belongs to. Frames pass unchanged; keep-alive "PING"s are answered here and go no further.
class RelayRoom : public QObject
{
    Q_OBJECT
public:
    RelayRoom(TokenKey key, const CloudLimits &limits, QObject *parent = nullptr);
    ~RelayRoom() override;

    bool hostOnline() const { return !m_host.socket.isNull(); }
    int clientCount() const { return int(m_clients.size()); }
    int sessionCount() const { return clientCount() + (hostOnline() ? 1 : 0); }

    // Both take the socket over; the caller has checked the admission rules.
    void setHost(QWebSocket *socket);
    void addClient(QWebSocket *socket);
    // Closes every session that sent nothing for longer than the idle limit.
    void closeIdle(qint64 nowMs);

signals:
    void sessionEnded();

private:
    using ClientId = RelayRoutes::ClientId;
    struct Session
    {
        QPointer<QWebSocket> socket;
        qint64 lastFrameMs = 0;
        bool conflictLogged = false;
    };

    void watch(QWebSocket *socket, ClientId id);
    void onFrame(ClientId id, const QByteArray &frame, const QString *text);
    void onHostFrame(const QByteArray &frame, const QString *text);
    void onClientFrame(ClientId id, Session &session, const QByteArray &frame, const QString *text);
    void toClient(ClientId id, const QByteArray &frame, const QString *text);
    void onGone(ClientId id);
    QList<QPointer<QWebSocket>> clientSockets() const;
    static void send(QWebSocket *socket, const QByteArray &frame, const QString *text);
    static void closeSession(QWebSocket *socket, QWebSocketProtocol::CloseCode code, const QString &reason);

    static constexpr ClientId kHostId = 0;

    TokenKey m_key;
    QString m_tag;
    CloudLimits m_limits;
    RelayRoutes m_routes;
    Session m_host;
    QHash<ClientId, Session> m_clients;
    ClientId m_nextClientId = 1;
};

} // namespace nv::cloud
