/*
 * Runs a UDP hole punch in three steps that run awaits in order, and any step's failure ends the
 * run with its error. publicPort finds the port to announce. askForPunch posts that port with the
 * token to the cloud's /api/p2p/punch and parses the answer. exchangeProbes sends probes to the PC
 * until it acknowledges. onDatagram receives the link's non-protocol datagrams and records STUN
 * answers, PC acknowledgements and PC probes in members. It then calls wake() on m_datagramSeen,
 * and the waiting loops re-check those members.
 */
#include "PunchSession.h"

#include "DatagramLink.h"
#include "services/transport/CloudUrls.h"
#include "services/transport/StunMessage.h"
#include "services/transport/UdpProtocol.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <chrono>
#include <memory>

namespace nv::send {

namespace {

using std::chrono::milliseconds;

// An IP literal is returned as is, without a lookup. Otherwise a blocking name lookup runs, and
// the first IPv4 address wins; a name with only IPv6 addresses gives nullopt.
std::optional<QHostAddress> resolveIpv4(const QString &host)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        return literal;
    for (const QHostAddress &address : QHostInfo::fromName(host).addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return std::nullopt;
}

} // namespace

PunchSession::PunchSession(DatagramLink &link, QNetworkAccessManager &network, QString cloudBase, QString token,
                           std::optional<UdpTarget> stunServer, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_network(network)
    , m_cloudBase(std::move(cloudBase))
    , m_token(std::move(token))
    , m_stunServer(std::move(stunServer))
    , m_ack(nv::udp::encodePunchAck(m_token))
{
    // The link emits here only datagrams that are not decoded protocol messages from its receiver.
    connect(&m_link, &DatagramLink::otherDatagramReceived, this, &PunchSession::onDatagram);
}

QCoro::Task<PunchSession::Outcome> PunchSession::run()
{
    Outcome outcome;
    auto learning = publicPort(&outcome.error);
    const std::optional<quint16> port = co_await learning;
    // Each step writes its reason into outcome.error, so an early return leaves answer unset and
    // error set.
    if (!port)
        co_return outcome;
    auto asking = askForPunch(*port, &outcome.error);
    const std::optional<PunchAnswer> answer = co_await asking;
    if (!answer)
        co_return outcome;
    auto probing = exchangeProbes(*answer);
    outcome.error = co_await probing;
    // The answer is kept only when exchangeProbes returned an empty error, meaning the PC
    // acknowledged.
    if (outcome.error.isEmpty())
        outcome.answer = answer;
    co_return outcome;
}

QCoro::Task<std::optional<quint16>> PunchSession::publicPort(QString *error)
{
    // Without a STUN server the local port is announced, which matches what the PC sees only when
    // no NAT rewrites the port.
    if (!m_stunServer)
        co_return m_link.localPort();
    const std::optional<QHostAddress> server = resolveIpv4(m_stunServer->host);
    if (!server) {
        *error = QStringLiteral("cannot resolve the STUN server %1 to an IPv4 address").arg(m_stunServer->host);
        co_return std::nullopt;
    }
    m_stunAddress = *server;
    // Cleared so a STUN answer from an earlier call cannot end the loop before this request is
    // sent.
    m_stunPort.reset();
    // Up to kStunTries requests, each waited on for up to kStunWaitMs, so about 4.5 s at most
    // before giving up.
    for (int attempt = 0; attempt < kStunTries && !m_stunPort; ++attempt) {
        m_link.sendTo(nv::stun::bindingRequest(), m_stunAddress, m_stunServer->port);
        QElapsedTimer waited;
        waited.start();
        // The wait can end early for a datagram that is not the STUN answer, such as a PC probe.
        // The loop then waits again for only the remaining time.
        while (!m_stunPort && waited.elapsed() < kStunWaitMs) {
            auto answered = m_datagramSeen.wait(milliseconds(kStunWaitMs - waited.elapsed()));
            co_await answered;
        }
    }
    if (!m_stunPort) {
        *error = QStringLiteral("no answer from the STUN server %1:%2").arg(m_stunServer->host).arg(m_stunServer->port);
        co_return std::nullopt;
    }
    emit noticed(QStringLiteral("STUN: this socket (local port %1) is seen on public port %2").arg(m_link.localPort()).arg(*m_stunPort));
    co_return m_stunPort;
}

QCoro::Task<std::optional<PunchAnswer>> PunchSession::askForPunch(quint16 publicPort, QString *error)
{
    const std::optional<QUrl> url = nv::cloud::httpUrl(m_cloudBase, QStringLiteral("/api/p2p/punch"));
    if (!url) {
        *error = QStringLiteral("--punch needs an http:// or https:// URL");
        co_return std::nullopt;
    }
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The public port is sent, not the local one, so the PC's bursts target the NAT mapping that
    // STUN reported.
    const QJsonObject body{{QStringLiteral("vaultToken"), m_token}, {QStringLiteral("udpPort"), int(publicPort)}};
    const std::unique_ptr<QNetworkReply> reply(m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    co_await reply.get();
    const QByteArray answerBody = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        // A status above 0 means an HTTP answer came, so the error quotes it with the first 200
        // bytes of the body. 0 means the cloud was never reached.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        *error = status > 0 ? QStringLiteral("the cloud refused the punch request (%1 %2)").arg(status).arg(QString::fromUtf8(answerBody.left(200)))
                            : QStringLiteral("cannot reach the cloud: %1").arg(reply->errorString());
        co_return std::nullopt;
    }
    const std::optional<PunchAnswer> answer = parsePunchAnswer(answerBody, error);
    if (answer)
        emit noticed(QStringLiteral("punch requested for public port %1; probing the PC at %2:%3")
                         .arg(publicPort)
                         .arg(answer->hostAddress.toString())
                         .arg(answer->udpPort));
    co_return answer;
}

QCoro::Task<QString> PunchSession::exchangeProbes(PunchAnswer answer)
{
    // Setting the receiver first makes m_link.send address the PC, and makes the link judge
    // incoming protocol messages by the PC's address.
    m_link.setReceiver(answer.hostAddress, answer.udpPort);
    m_pcAddress = answer.hostAddress;
    m_pcPort = answer.udpPort;
    const QByteArray probe = nv::udp::encodePunchProbe(m_token);
    // Reset so an acknowledgement or probe count from an earlier call does not carry over.
    m_acknowledged = false;
    m_probesFromPc = 0;
    QElapsedTimer probing;
    probing.start();
    int probes = 0;
    // The PC answers each probe that reaches it; its own bursts open its NAT towards this socket meanwhile.
    while (!m_acknowledged && probing.elapsed() < answer.activeMs) {
        // Probes go through send, so simulated loss applies to them. One probe goes out per 200
        // ms, for example up to about 100 probes when activeMs is 20000.
        m_link.send(probe);
        ++probes;
        QElapsedTimer interval;
        interval.start();
        // As with STUN, an early wake re-waits only for what is left of the 200 ms interval before
        // the next probe.
        while (!m_acknowledged && interval.elapsed() < kProbeIntervalMs) {
            auto seen = m_datagramSeen.wait(milliseconds(kProbeIntervalMs - interval.elapsed()));
            co_await seen;
        }
    }
    // The seconds come from integer division, so an activeMs of 2500 reads as "2 s".
    if (!m_acknowledged)
        co_return QStringLiteral("the PC at %1:%2 did not acknowledge %3 probes within %4 s")
            .arg(answer.hostAddress.toString())
            .arg(answer.udpPort)
            .arg(probes)
            .arg(answer.activeMs / 1000);
    emit noticed(QStringLiteral("punched through to %1:%2 after %3 probe(s) in %4 ms (%5 probe(s) from the PC seen)")
                     .arg(answer.hostAddress.toString())
                     .arg(answer.udpPort)
                     .arg(probes)
                     .arg(probing.elapsed())
                     .arg(m_probesFromPc));
    co_return QString();
}

void PunchSession::onDatagram(QByteArrayView datagram, const QHostAddress &from, quint16 fromPort)
{
    // Any datagram from the STUN address and port stops here, parsed or not. Only a valid binding
    // answer sets the port and wakes the waiter.
    if (m_stunServer && fromPort == m_stunServer->port && from.isEqual(m_stunAddress, QHostAddress::TolerantConversion)) {
        if (const auto mapped = nv::stun::parseBindingAnswer(datagram)) {
            m_stunPort = quint16(mapped->port);
            m_datagramSeen.wake();
        }
        return;
    }
    if (fromPort != m_pcPort || !from.isEqual(m_pcAddress, QHostAddress::TolerantConversion))
        return;
    // From the PC only the exact acknowledgement or a probe for this token updates state and wakes
    // the waiter; anything else is ignored.
    if (datagram == QByteArrayView(m_ack))
        m_acknowledged = true;
    else if (nv::udp::isPunchProbe(datagram, m_token))
        ++m_probesFromPc;
    else
        return;
    m_datagramSeen.wake();
}

} // namespace nv::send
