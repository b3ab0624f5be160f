#include "FakeCloud.h"
#include "services/server/P2pSignaling.h"
#include "services/server/SyncServer.h"
#include "services/storage/EndpointSettings.h"
#include "services/transport/UdpSyncReceiver.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

using namespace nv;
using namespace nv::test;

namespace {
const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
}

// The server's cloud features: off without a cloud URL, and with one STUN, announce and punch wired together.
class TestSyncServerCloud : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<FakeCloud> m_cloud;
    std::unique_ptr<QUdpSocket> m_stun;
    std::unique_ptr<SyncServer> m_server;

    bool startServer()
    {
        m_server = std::make_unique<SyncServer>();
        m_server->setListenAddress(QHostAddress::LocalHost);
        m_server->signaling()->setPeriods(std::chrono::milliseconds(300), std::chrono::milliseconds(100));
        return runTask(m_server->start(m_sandbox->root(), {}, 0, kToken));
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_cloud = std::make_unique<FakeCloud>();
        QVERIFY(m_cloud->listen());
        m_stun = std::make_unique<QUdpSocket>();
        QVERIFY(m_stun->bind(QHostAddress::LocalHost, 0));
        EndpointSettings::overrideStun(QStringLiteral("127.0.0.1"), m_stun->localPort());
    }
    void cleanup()
    {
        if (m_server)
            runTask(m_server->stop());
        m_server.reset();
        EndpointSettings::clearOverrides();
        m_stun.reset();
        m_cloud.reset();
        m_sandbox.reset();
    }

    void nothingLeavesWithoutCloudUrl()
    {
        EndpointSettings::overrideCloudBaseUrl(QString());
        QVERIFY(startServer());
        QTest::qWait(800);
        QVERIFY(!m_stun->hasPendingDatagrams());
        QVERIFY(m_cloud->announces.isEmpty());
        QVERIFY(m_cloud->punchPolls.isEmpty());
    }

    void stunAnnounceAndPunchWithCloudUrl()
    {
        EndpointSettings::overrideCloudBaseUrl(m_cloud->baseUrl());
        auto phone = std::make_unique<QUdpSocket>();
        QVERIFY(phone->bind(QHostAddress::LocalHost, 0));
        m_cloud->punchBody = QStringLiteral("{\"active\":true,\"clientPublicIp\":\"127.0.0.1\",\"clientUdpPort\":%1}")
                                 .arg(phone->localPort()).toUtf8();
        QVERIFY(startServer());

        // STUN from the receiver's socket; its answer brings an announce with the mapped port.
        QVERIFY(waitFor([this] { return m_stun->hasPendingDatagrams(); }));
        const QNetworkDatagram request = m_stun->receiveDatagram();
        QCOMPARE(request.senderPort(), int(m_server->udpReceiver()->boundPort()));
        m_stun->writeDatagram(QByteArray::fromHex("01010000" "2112a442" "0102030405060708090a0b0c" "00200008" "0001f523ea12d547"),
                              request.senderAddress(), quint16(request.senderPort()));
        const auto announcedUdpPort = [this](int port) {
            for (const HttpRequest &announce : std::as_const(m_cloud->announces)) {
                if (QJsonDocument::fromJson(announce.body).object().value(QStringLiteral("udpPort")).toInt() == port)
                    return true;
            }
            return false;
        };
        QVERIFY(waitFor([&] { return announcedUdpPort(54321); }));
        const QJsonObject body = QJsonDocument::fromJson(m_cloud->announces.last().body).object();
        QCOMPARE(body.value(QStringLiteral("wanPort")).toInt(), m_server->port());

        // The punch poll's answer sends probes from the receiver's socket to the phone.
        QVERIFY(waitFor([&] { return phone->hasPendingDatagrams(); }));
        const QNetworkDatagram probe = phone->receiveDatagram();
        QCOMPARE(probe.data(), QByteArray("NRVL_PUNCH:" + kToken.toUtf8()));
        QCOMPARE(probe.senderPort(), int(m_server->udpReceiver()->boundPort()));

        // Stop ends the polls and the announces.
        runTask(m_server->stop());
        QTest::qWait(200);
        const qsizetype announces = m_cloud->announces.size();
        const qsizetype polls = m_cloud->punchPolls.size();
        QTest::qWait(600);
        QCOMPARE(m_cloud->announces.size(), announces);
        QCOMPARE(m_cloud->punchPolls.size(), polls);
    }
};

QTEST_GUILESS_MAIN(TestSyncServerCloud)
#include "tst_SyncServerCloud.moc"
