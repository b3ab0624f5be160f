#pragma once

#include "CloudLimits.h"
#include "RelayAdmission.h"
#include "TokenRules.h"

#include "services/server/http/HttpRequest.h"
#include "services/server/http/HttpResponse.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <QWebSocketServer>

class QTcpSocket;

namespace nv::cloud {

class RelayRoom;

// The WebSocket relay: takes upgraded connections over from the HTTP server, admits them as a vault's host or
// client, keeps one room per vault and closes idle sessions.
class RelayHub : public QObject
{
    Q_OBJECT
public:
    explicit RelayHub(const CloudLimits &limits, QObject *parent = nullptr);
    ~RelayHub() override;

    // The answer to "GET /api/relay": a refusal, or a response that hands the socket to this hub.
    HttpResponse upgrade(const HttpRequest &request);
    bool hostOnline(const TokenKey &key) const;
    int clientCount(const TokenKey &key) const;
    int sessionCount() const { return m_sessions; }

private:
    RelayLoad loadFor(const TokenKey &key) const;
    void takeOver(QTcpSocket *socket);
    void admitPending();
    void admit(QWebSocket *socket);
    RelayRoom *roomFor(const TokenKey &key);
    void onSessionEnded(RelayRoom *room);
    void sweepIdle();

    CloudLimits m_limits;
    QWebSocketServer m_server;
    QHash<TokenKey, RelayRoom *> m_rooms;
    QTimer m_sweepTimer;
    int m_sessions = 0;
};

} // namespace nv::cloud
