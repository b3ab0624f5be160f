/*
 * Runs coturn as a child process in STUN-only mode on a loopback UDP port picked just before
 * launch. start() returns true only once the server has answered a STUN Binding Request, so tests
 * never race its startup. The merged output of the process is logged when it never answers.
 * stop(), also run by the destructor, hands the process to stopProcess.
 */
#include "StunServer.h"

#include "HeadlessProcess.h"
#include "TestWait.h"
#include "services/transport/StunMessage.h"

#include <QDebug>
#include <QStandardPaths>
#include <QUdpSocket>

namespace nv::test {

namespace {

// A UDP port nobody holds right now on loopback.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    // Binding port 0 lets the system pick a free port. The probe closes on return, releasing it
    // for turnserver, and 0 means no port could be had.
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

} // namespace

StunServer::~StunServer() { stop(); }

QString StunServer::program() { return QStandardPaths::findExecutable(QStringLiteral("turnserver")); }

bool StunServer::start(const QString &folder, int timeoutMs)
{
    m_port = freeUdpPort();
    if (m_port == 0)
        return false;
    m_process.setWorkingDirectory(folder);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program(), {QStringLiteral("--listening-ip=127.0.0.1"), QStringLiteral("--listening-port=%1").arg(m_port),
                                QStringLiteral("--stun-only"), QStringLiteral("--no-cli"), QStringLiteral("--no-tls"),
                                QStringLiteral("--no-dtls"), QStringLiteral("--log-file=stdout"), QStringLiteral("--simple-log"),
                                QStringLiteral("--pidfile=%1/turn.pid").arg(folder), QStringLiteral("--db=%1/turndb").arg(folder)});
    if (!m_process.waitForStarted()) {
        qWarning() << "turnserver did not start:" << m_process.errorString();
        return false;
    }
    QUdpSocket client;
    if (!client.bind(QHostAddress::LocalHost, 0))
        return false;
    const bool ready = waitFor(
        [&] {
            // The request is sent again on every round because a datagram sent before turnserver
            // has bound its port is lost.
            client.writeDatagram(stun::bindingRequest(), QHostAddress::LocalHost, m_port);
            QTest::qWait(100);
            return client.hasPendingDatagrams();
        },
        timeoutMs);
    if (!ready)
        qWarning().noquote() << "turnserver never answered:" << m_process.readAll();
    return ready;
}

void StunServer::stop() { stopProcess(m_process); }

} // namespace nv::test
