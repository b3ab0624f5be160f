#pragma once

#include "AnnounceRegistry.h"
#include "CloudBodies.h"
#include "CloudLimits.h"
#include "PunchCoordinator.h"
#include "RelayHub.h"
#include "SwarmRegistry.h"
#include "UpdateFiles.h"

#include "services/server/http/HttpServer.h"

#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>
#include <optional>

namespace nv::cloud {

// The whole service on one port: announcements, punch coordination, the relay, swarm membership and the
// update files, over HTTP or HTTPS.
class CloudServer : public QObject
{
    Q_OBJECT
public:
    CloudServer(const CloudLimits &limits, QString dataFolder, QObject *parent = nullptr);
    ~CloudServer() override;

    // TLS when a configuration is given. False, with the reason in *error, when the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls, QString *error);
    quint16 port() const;
    const RelayHub &relay() const { return m_relay; }
    int announcedHosts() const { return m_hosts.size(); }

private:
    HttpRouter buildRouter();
    HttpResponse announceHost(const HttpRequest &request);
    HttpResponse findHost(const HttpRequest &request);
    HttpResponse askPunch(const HttpRequest &request);
    HttpResponse punchStatus(const HttpRequest &request);
    HttpResponse relayStatus(const HttpRequest &request);
    HttpResponse announceSwarmMember(const HttpRequest &request);
    HttpResponse health() const;
    std::optional<TokenKey> queryToken(const HttpRequest &request) const;
    void purgeExpired();

    CloudLimits m_limits;
    BodyRules m_bodyRules;
    AnnounceRegistry m_hosts;
    PunchCoordinator m_punches;
    SwarmRegistry m_swarm;
    UpdateFiles m_updates;
    RelayHub m_relay;
    QTimer m_purgeTimer;
    std::unique_ptr<HttpServer> m_http;    // last: its routes use everything above
};

} // namespace nv::cloud
