/*
 * Keeps the cloud told how this PC can be reached and asks it whether a phone is waiting to
 * hole-punch. start() checks the base URL, stores the token and the Host callbacks, announces
 * once, then lets two timers drive announce() and checkPunchStatus() until stop() clears m_running
 * and both timers. Both requests run asynchronously. Each reply is handled later in a lambda or in
 * onPunchReply, and only the punch reply checks m_running again before acting.
 */
#include "P2pSignaling.h"

#include "AnnounceBody.h"
#include "NetworkAddresses.h"
#include "services/transport/CloudUrls.h"
#include "services/transport/PunchRules.h"

#include <QDebug>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[P2P Signaling] ");
}

P2pSignaling::P2pSignaling(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    m_announceTimer.setInterval(std::chrono::seconds(30));
    m_punchTimer.setInterval(std::chrono::seconds(2));
    connect(&m_announceTimer, &QTimer::timeout, this, &P2pSignaling::announce);
    connect(&m_punchTimer, &QTimer::timeout, this, &P2pSignaling::checkPunchStatus);
}

P2pSignaling::~P2pSignaling() { stop(); }

void P2pSignaling::setPeriods(std::chrono::milliseconds announce, std::chrono::milliseconds punchPoll)
{
    m_announceTimer.setInterval(announce);
    m_punchTimer.setInterval(punchPoll);
}

void P2pSignaling::setTimeouts(std::chrono::milliseconds announce, std::chrono::milliseconds punchPoll)
{
    m_announceTimeout = announce;
    m_punchTimeout = punchPoll;
}

void P2pSignaling::start(const QString &cloudBaseUrl, const QString &vaultToken, Host host)
{
    // Resetting first makes a second start replace the earlier token and Host instead of running
    // beside them. An invalid URL therefore leaves signaling fully stopped.
    stop();
    if (!cloud::httpUrl(cloudBaseUrl, {})) {
        qWarning().noquote() << kLog + QStringLiteral("Cloud URL is not an http or https URL; announce and punch checks stay off");
        return;
    }
    m_baseUrl = cloudBaseUrl;
    m_vaultToken = vaultToken;
    m_host = std::move(host);
    m_running = true;
    // The first announce happens at once rather than after a full period. The punch poll gets no
    // immediate call and first runs one punch period later.
    announce();
    m_announceTimer.start();
    m_punchTimer.start();
}

void P2pSignaling::stop()
{
    m_running = false;
    m_announceTimer.stop();
    m_punchTimer.stop();
}

void P2pSignaling::announce()
{
    // Returns quietly while stopped, without a token or before the server listens. The timer keeps
    // ticking, so a later tick tries again.
    if (!m_running || m_vaultToken.isEmpty() || !m_host.isListening())
        return;
    AnnounceFacts facts;
    facts.vaultToken = m_vaultToken;
    facts.deviceName = QHostInfo::localHostName();
    facts.ipv4Addresses = getLocalIpAddresses();
    facts.ipv6Addresses = getGlobalIpv6Addresses();
    facts.httpPort = m_host.httpPort();
    facts.udpPort = m_host.publicUdpPort();
    // start() refused any base for which cloud::httpUrl gives nothing, and m_running is set only
    // after that check, so the optional is expected to hold a URL here.
    QNetworkRequest request(*cloud::httpUrl(m_baseUrl, QStringLiteral("/api/p2p/announce")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(int(m_announceTimeout.count()));
    QNetworkReply *reply = m_network->post(request, announceBody(facts));
    // Copied out because facts goes out of scope long before the reply finishes and the log line
    // needs them.
    const QString ipv6 = announcedIpv6Address(facts);
    const int udpPort = facts.udpPort;
    connect(reply, &QNetworkReply::finished, this, [this, reply, ipv6, udpPort] {
        reply->deleteLater();
        // The answer is not examined: only whether it reached the cloud.
        if (reply->error() != QNetworkReply::NoError && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
            // Any HTTP status, even a 500, counts as reaching the cloud and emits true. Only a
            // transport failure with no status at all emits false.
            qWarning().noquote() << kLog + QStringLiteral("Announce error (offline or transient): %1").arg(reply->errorString());
            emit announceFinished(false);
            return;
        }
        qInfo().noquote() << kLog + QStringLiteral("Announced host status (IPv6: %1, UDP: %2) to the cloud service.").arg(ipv6).arg(udpPort);
        emit announceFinished(true);
    });
}

void P2pSignaling::checkPunchStatus()
{
    if (!m_running || m_vaultToken.isEmpty() || !m_host.canPunch())
        return;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("vaultToken"), m_vaultToken);
    // The token travels as the vaultToken query item, with no request body.
    QNetworkRequest request(*cloud::httpUrl(m_baseUrl, QStringLiteral("/api/p2p/punch-status"), query));
    request.setTransferTimeout(int(m_punchTimeout.count()));
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onPunchReply(reply); });
}

void P2pSignaling::onPunchReply(QNetworkReply *reply)
{
    reply->deleteLater();
    // Errors stay silent: the next tick asks again.
    if (!m_running || reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    // If parsing gives nothing or no punch callback is set, no probes are sent.
    const auto request = parsePunchStatus(reply->readAll());
    if (request && m_host.punch)
        m_host.punch(request->ip, request->port);
}

} // namespace nv
