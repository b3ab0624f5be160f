#include "CloudCalls.h"
#include "services/server/P2pSignaling.h"
#include "services/server/SyncServer.h"
#include "services/storage/DesktopStorageService.h"
#include "services/storage/EndpointSettings.h"
#include "services/transport/RouterPortMapping.h"
#include "services/transport/UdpSyncReceiver.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace nv;
using namespace nv::test;

namespace {

const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
constexpr qint64 kAnnounceLifetimeMs = 4000;   // many announce periods; a stopped server is soon forgotten
constexpr int kQuietMs = 3000;                 // many periods of everything the server would send
const QString kCloudPlaceholder = QStringLiteral("CLOUD");

QList<QNetworkDatagram> drain(QUdpSocket &socket)
{
    QList<QNetworkDatagram> datagrams;
    while (socket.hasPendingDatagrams())
        datagrams.append(socket.receiveDatagram());
    return datagrams;
}

} // namespace

// The server's cloud features against the real cloud service: off without a cloud URL, and with one the relay,
// the port mapping, STUN, the announce and the punch wired together.
class TestSyncServerCloud : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<cloud::CloudServer> m_cloud;
    std::unique_ptr<QUdpSocket> m_stun;
    std::unique_ptr<SyncServer> m_server;

    QString cloudBase() const { return cloudUrl(*m_cloud); }

    // Made before the start, so a signal emitted while starting is seen too.
    void makeServer()
    {
        m_server = std::make_unique<SyncServer>();
        m_server->setListenAddress(QHostAddress::LocalHost);
        m_server->signaling()->setPeriods(std::chrono::milliseconds(300), std::chrono::milliseconds(200));
    }
    bool startServer() { return runTask(m_server->start(m_sandbox->root(), {}, 0, kToken)); }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        cloud::CloudLimits limits;
        limits.announceLifetimeMs = kAnnounceLifetimeMs;
        limits.punchActiveMs = 120000;   // outlasts the test: only the server decides when probes end
        m_cloud = startLocalCloud(limits);
        QVERIFY(m_cloud);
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

    void nothingLeavesWithoutCloudUrl_data()
    {
        QTest::addColumn<QString>("stored");          // the saved cloud URL setting
        QTest::addColumn<bool>("overriddenEmpty");    // this run's command line empties it
        QTest::newRow("nothing stored") << QString() << false;
        QTest::newRow("blank stored") << QStringLiteral("  ") << false;
        QTest::newRow("override empties the stored URL") << kCloudPlaceholder << true;
    }
    void nothingLeavesWithoutCloudUrl()
    {
        QFETCH(QString, stored);
        QFETCH(bool, overriddenEmpty);
        if (!stored.isNull())
            DesktopStorageService::setCloudBaseUrl(stored == kCloudPlaceholder ? cloudBase() : stored);
        if (overriddenEmpty)
            EndpointSettings::overrideCloudBaseUrl(QString());
        QUdpSocket phone;
        QVERIFY(phone.bind(QHostAddress::LocalHost, 0));
        QCOMPARE(askPunch(cloudBase(), kToken, phone.localPort()).status, 200);

        makeServer();
        QSignalSpy mapped(m_server->portMapping(), &RouterPortMapping::finished);
        QVERIFY(startServer());
        QTest::qWait(kQuietMs);
        QVERIFY(!m_stun->hasPendingDatagrams());
        QVERIFY(!phone.hasPendingDatagrams());
        QCOMPARE(mapped.size(), 0);   // the router is not even asked
        QCOMPARE(announcedHost(cloudBase(), kToken).status, 404);
        QVERIFY(!relayHostOnline(cloudBase(), kToken));
        QCOMPARE(m_cloud->announcedHosts(), 0);
    }

    void stunAnnounceAndPunchWithCloudUrl()
    {
        EndpointSettings::overrideCloudBaseUrl(cloudBase());
        makeServer();
        QSignalSpy mapped(m_server->portMapping(), &RouterPortMapping::finished);
        // On loopback there is no router to ask: the mapping ends at once, unmapped.
        QTest::ignoreMessage(QtInfoMsg, "[UPnP] Port mapping notice: the server listens on 127.0.0.1 only; nothing to map");
        QVERIFY(startServer());
        QVERIFY(waitFor([&] { return !mapped.isEmpty(); }, 2000));
        QCOMPARE(mapped.size(), 1);
        QCOMPARE(mapped.first().first().toBool(), false);

        // The relay takes the host's place in the cloud.
        QVERIFY(waitFor([this] { return relayHostOnline(cloudBase(), kToken); }, 20000));

        // STUN from the receiver's socket; its answer brings an announce with the mapped port.
        QVERIFY(waitFor([this] { return m_stun->hasPendingDatagrams(); }));
        const QNetworkDatagram request = m_stun->receiveDatagram();
        QCOMPARE(request.senderPort(), int(m_server->udpReceiver()->boundPort()));
        m_stun->writeDatagram(QByteArray::fromHex("01010000" "2112a442" "0102030405060708090a0b0c" "00200008" "0001f523ea12d547"),
                              request.senderAddress(), quint16(request.senderPort()));
        QJsonObject host;
        QVERIFY(waitFor([&] {
            host = jsonOf(announcedHost(cloudBase(), kToken));
            return host.value(QLatin1String("udpPort")).toInt() == 54321;
        }, 20000));
        QCOMPARE(host.value(QLatin1String("wanPort")).toInt(), m_server->port());
        QVERIFY(host.value(QLatin1String("lanAddress")).toString().endsWith(QStringLiteral(":%1").arg(m_server->port())));
        QCOMPARE(host.value(QLatin1String("role")).toString(), QStringLiteral("host"));
        QCOMPARE(host.value(QLatin1String("upnpEnabled")).toBool(), true);
        QCOMPARE(host.value(QLatin1String("publicIp")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(host.value(QLatin1String("relayHostOnline")).toBool(), true);

        // A phone asks for a punch; the poll's answer sends a burst from the receiver's socket to it.
        QUdpSocket phone;
        QVERIFY(phone.bind(QHostAddress::LocalHost, 0));
        const HttpResult asked = askPunch(cloudBase(), kToken, phone.localPort());
        QCOMPARE(asked.status, 200);
        QCOMPARE(jsonOf(asked).value(QLatin1String("host")).toObject().value(QLatin1String("udpPort")).toInt(), 54321);
        QList<QNetworkDatagram> probes;
        QVERIFY(waitFor([&] {
            probes += drain(phone);
            return probes.size() >= 3;   // three probes to each port of the phone's set
        }, 20000));
        for (const QNetworkDatagram &probe : std::as_const(probes)) {
            QCOMPARE(probe.data(), QByteArray("NRVL_PUNCH:" + kToken.toUtf8()));
            QCOMPARE(probe.senderPort(), int(m_server->udpReceiver()->boundPort()));
        }

        // Stop ends the probes (the phone's request is still active), the relay and the announces.
        runTask(m_server->stop());
        QTest::qWait(500);
        drain(phone);
        QTest::qWait(kQuietMs);
        QVERIFY(!phone.hasPendingDatagrams());
        QVERIFY(waitFor([this] { return !relayHostOnline(cloudBase(), kToken); }, 20000));
        QVERIFY(waitFor([this] { return announcedHost(cloudBase(), kToken).status == 404; }, int(kAnnounceLifetimeMs) + 20000));
    }
};

QTEST_GUILESS_MAIN(TestSyncServerCloud)
#include "tst_SyncServerCloud.moc"
