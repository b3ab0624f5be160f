/*
 * Connects the registries, the relay and the update files to HTTP routes and runs a timer that
 * purges expired records. Each JSON route parses or checks a vault token, stamps records with one
 * monotonic now taken per request, and asks the matching registry. The client's public address
 * comes from the connection, not from the body. listen builds the router, so routes exist only
 * once it is called, and it starts the purge timer only after binding succeeds.
 */
#include "CloudServer.h"

#include "TlsHttpServer.h"

#include <QDebug>
#include <QJsonArray>

#include <algorithm>

namespace nv::cloud {

namespace {

const QString kLog = QStringLiteral("[Cloud] ");

HttpResponse badRequest(const QString &reason) { return HttpResponse::error(400, reason); }

// Logs on the server side and answers 503, so a client can tell a full registry apart from a bad
// request.
HttpResponse fullRefusal(const char *what)
{
    qWarning().noquote() << kLog + QStringLiteral("%1 registry is full, refusing a new vault").arg(QLatin1String(what));
    return HttpResponse::error(503, QStringLiteral("Service is full"));
}

} // namespace

CloudServer::CloudServer(const CloudLimits &limits, QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_bodyRules{limits.maxTokenChars, limits.maxFieldChars}
    , m_hosts(limits.announceLifetimeMs, limits.maxTokens)
    , m_punches(limits.punchActiveMs, limits.maxTokens)
    , m_swarm(limits.swarmLifetimeMs, limits.maxTokens, limits.maxSwarmMembersPerToken)
    , m_updates(std::move(dataFolder))
    , m_relay(limits)
{
    // Half the shortest lifetime, held between 50 ms and 30 s; with the defaults 120000, 20000 and
    // 600000 the timer fires every 10000 ms.
    const qint64 shortest = std::min({limits.announceLifetimeMs, limits.punchActiveMs, limits.swarmLifetimeMs});
    m_purgeTimer.setInterval(int(std::clamp<qint64>(shortest / 2, 50, 30000)));
    connect(&m_purgeTimer, &QTimer::timeout, this, &CloudServer::purgeExpired);
}

// Resetting here tears the HTTP server down before any other member, since its routes call into
// them.
CloudServer::~CloudServer() { m_http.reset(); }

bool CloudServer::listen(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls, QString *error)
{
    HttpLimits httpLimits;
    httpLimits.maxConnections = m_limits.maxHttpConnections;
    const QString prefix = QStringLiteral("[Cloud] ");
    // Both kinds get a fresh router from buildRouter, so the package routes follow the names
    // m_updates lists at this point.
    if (tls)
        m_http = std::make_unique<TlsHttpServer>(*tls, buildRouter(), httpLimits, prefix);
    else
        m_http = std::make_unique<HttpServer>(buildRouter(), httpLimits, prefix);
    // On failure the server object is dropped, so port() returns 0 and the timer stays stopped.
    if (!m_http->listen(address, port, error)) {
        m_http.reset();
        return false;
    }
    m_purgeTimer.start();
    return true;
}

quint16 CloudServer::port() const { return m_http ? m_http->serverPort() : 0; }

HttpRouter CloudServer::buildRouter()
{
    HttpRouter router;
    // Each handler is wrapped in a coroutine that returns at once, and its body is capped at
    // maxJsonBodyBytes.
    const auto route = [&](const QByteArray &method, const QString &path, auto member) {
        router.addBuffered(method, path, [this, member](HttpRequest request) -> QCoro::Task<HttpResponse> {
            co_return (this->*member)(request);
        }, m_limits.maxJsonBodyBytes);
    };
    route("POST", QStringLiteral("/api/p2p/announce"), &CloudServer::announceHost);
    route("GET", QStringLiteral("/api/p2p/host"), &CloudServer::findHost);
    route("POST", QStringLiteral("/api/p2p/punch"), &CloudServer::askPunch);
    route("GET", QStringLiteral("/api/p2p/punch-status"), &CloudServer::punchStatus);
    route("GET", QStringLiteral("/api/relay/status"), &CloudServer::relayStatus);
    route("POST", QStringLiteral("/api/p2p/swarm/announce"), &CloudServer::announceSwarmMember);
    router.addBuffered("GET", QStringLiteral("/api/relay"), [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
        co_return m_relay.upgrade(request);
    }, 0);
    router.addBuffered("GET", QStringLiteral("/api/health"), [this](HttpRequest) -> QCoro::Task<HttpResponse> {
        co_return health();
    }, 0);
    router.addBuffered("GET", QStringLiteral("/") + UpdateFiles::kManifestName, [this](HttpRequest) -> QCoro::Task<HttpResponse> {
        co_return m_updates.manifest();
    }, 0);
    // Each package name listed at build time gets one exact route; a package added later has no
    // route until a new router is built.
    for (const QString &name : m_updates.packageNames()) {
        router.addBuffered("GET", QStringLiteral("/") + name, [this, name](HttpRequest) -> QCoro::Task<HttpResponse> {
            co_return m_updates.package(name);
        }, 0);
    }
    return router;
}

std::optional<TokenKey> CloudServer::queryToken(const HttpRequest &request) const
{
    // An absent parameter is checked as an empty string, the same way as a present one.
    const QString token = request.queryValue(QStringLiteral("vaultToken")).value_or(QString());
    if (!isUsableToken(token, m_limits.maxTokenChars))
        return std::nullopt;
    return tokenKey(token);
}

HttpResponse CloudServer::announceHost(const HttpRequest &request)
{
    auto parsed = parseHostAnnounce(request.body, m_bodyRules);
    if (!parsed.error.isEmpty())
        return badRequest(parsed.error);
    // The body has no say in publicIp: it is the connection's peer address.
    parsed.record.publicIp = publicAddressText(request.peerAddress);
    // Copied before the record is moved into the registry, for use in the answer.
    const QString publicIp = parsed.record.publicIp;
    if (!m_hosts.announce(tokenKey(parsed.vaultToken), std::move(parsed.record), monotonicMs()))
        return fullRefusal("host");
    return HttpResponse::json({{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("publicIp"), publicIp}});
}

HttpResponse CloudServer::findHost(const HttpRequest &request)
{
    const auto key = queryToken(request);
    if (!key)
        return badRequest(QStringLiteral("Missing or invalid vaultToken"));
    const qint64 now = monotonicMs();
    const auto host = m_hosts.find(*key, now);
    if (!host)
        return HttpResponse::error(404, QStringLiteral("No host announced"));
    QJsonObject answer = hostJson(*host, now);
    answer.insert(QStringLiteral("status"), QStringLiteral("ok"));
    // relayHostOnline comes from the relay hub, apart from the announce record.
    answer.insert(QStringLiteral("relayHostOnline"), m_relay.hostOnline(*key));
    return HttpResponse::json(answer);
}

HttpResponse CloudServer::askPunch(const HttpRequest &request)
{
    auto parsed = parsePunchRequest(request.body, m_bodyRules);
    if (!parsed.error.isEmpty())
        return badRequest(parsed.error);
    const TokenKey key = tokenKey(parsed.vaultToken);
    const qint64 now = monotonicMs();
    parsed.record.clientIp = publicAddressText(request.peerAddress);
    // The answer is built from this copy rather than from parsed.record.
    const PunchRequest punch = parsed.record;
    if (!m_punches.request(key, parsed.record, now))
        return fullRefusal("punch");
    // The host is looked up with the same now, so the phone learns in one round trip whether a
    // live host exists; a missing host is sent as null.
    const auto host = m_hosts.find(key, now);
    return HttpResponse::json({
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("clientPublicIp"), punch.clientIp},
        {QStringLiteral("clientUdpPort"), punch.clientUdpPort},
        {QStringLiteral("activeMs"), m_limits.punchActiveMs},
        {QStringLiteral("host"), host ? QJsonValue(hostJson(*host, now)) : QJsonValue()},
    });
}

HttpResponse CloudServer::punchStatus(const HttpRequest &request)
{
    const auto key = queryToken(request);
    if (!key)
        return badRequest(QStringLiteral("Missing or invalid vaultToken"));
    const qint64 now = monotonicMs();
    return HttpResponse::json(punchStatusJson(m_punches.status(*key, now), now));
}

HttpResponse CloudServer::relayStatus(const HttpRequest &request)
{
    const auto key = queryToken(request);
    if (!key)
        return badRequest(QStringLiteral("Missing or invalid vaultToken"));
    return HttpResponse::json({
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("hostOnline"), m_relay.hostOnline(*key)},
        {QStringLiteral("clients"), m_relay.clientCount(*key)},
    });
}

HttpResponse CloudServer::announceSwarmMember(const HttpRequest &request)
{
    auto parsed = parseSwarmAnnounce(request.body, m_bodyRules);
    if (!parsed.error.isEmpty())
        return badRequest(parsed.error);
    const TokenKey key = tokenKey(parsed.vaultToken);
    const qint64 now = monotonicMs();
    // Kept before the move so the caller can be marked isSelf in the listing.
    const QString selfId = parsed.record.peerId;
    parsed.record.wanAddress = joinHostPort(publicAddressText(request.peerAddress), parsed.record.wanPort);
    if (!m_swarm.announce(key, std::move(parsed.record), now))
        return fullRefusal("swarm");
    QJsonArray peers;
    // The listing includes the caller itself; isOnline compares each age with swarmOnlineMs, which
    // is shorter than the listing lifetime by default.
    for (const SwarmMember &member : m_swarm.members(key, now))
        peers.append(swarmPeerJson(member, member.peerId == selfId, now, m_limits.swarmOnlineMs));
    return HttpResponse::json({{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("peers"), peers}});
}

HttpResponse CloudServer::health() const
{
    return HttpResponse::json({
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("hosts"), m_hosts.size()},
        {QStringLiteral("relaySessions"), m_relay.sessionCount()},
    });
}

void CloudServer::purgeExpired()
{
    const qint64 now = monotonicMs();
    // Each registry is purged with the same now; purging frees capacity that announce would
    // otherwise reclaim only when full.
    m_hosts.purgeExpired(now);
    m_punches.purgeExpired(now);
    m_swarm.purgeExpired(now);
}

} // namespace nv::cloud
