#include "FakeCloud.h"
#include "services/server/AnnounceBody.h"
#include "services/server/P2pSignaling.h"
#include "support/TestWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace nv;
using namespace nv::test;

namespace {
const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
}

class TestP2pSignaling : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<FakeCloud> m_cloud;
    std::unique_ptr<P2pSignaling> m_signaling;
    QList<QPair<QString, int>> m_punches;
    bool m_listening = true;

    void startSignaling(const QString &base)
    {
        m_signaling = std::make_unique<P2pSignaling>();
        m_signaling->setPeriods(std::chrono::milliseconds(200), std::chrono::milliseconds(100));
        P2pSignaling::Host host;
        host.isListening = [this] { return m_listening; };
        host.httpPort = [] { return 8123; };
        host.publicUdpPort = [] { return 40001; };
        host.canPunch = [] { return true; };
        host.punch = [this](const QString &ip, int port) { m_punches.append({ip, port}); };
        m_signaling->start(base, kToken, std::move(host));
    }

private slots:
    void init()
    {
        m_cloud = std::make_unique<FakeCloud>();
        QVERIFY(m_cloud->listen());
        m_punches.clear();
        m_listening = true;
    }
    void cleanup()
    {
        m_signaling.reset();
        m_cloud.reset();
    }

    void bodyMembersInOrder_data()
    {
        QTest::addColumn<QStringList>("ipv4");
        QTest::addColumn<QStringList>("ipv6");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("first of each")
            << QStringList{"192.168.1.20", "10.0.0.5"} << QStringList{"2001:db8::7", "fd00::1"}
            << QByteArray("{\"vaultToken\":\"tok\\\"en\",\"deviceName\":\"pc-1\",\"role\":\"host\",\"lanAddress\":\"192.168.1.20:9000\","
                          "\"ipv6Address\":\"[2001:db8::7]:9000\",\"wanPort\":9000,\"udpPort\":40001,\"upnpEnabled\":true}");
        QTest::newRow("no addresses")
            << QStringList{} << QStringList{}
            << QByteArray("{\"vaultToken\":\"tok\\\"en\",\"deviceName\":\"pc-1\",\"role\":\"host\",\"lanAddress\":\"127.0.0.1:9000\","
                          "\"ipv6Address\":\"\",\"wanPort\":9000,\"udpPort\":40001,\"upnpEnabled\":true}");
    }
    void bodyMembersInOrder()
    {
        QFETCH(QStringList, ipv4);
        QFETCH(QStringList, ipv6);
        QFETCH(QByteArray, expected);
        AnnounceFacts facts{QStringLiteral("tok\"en"), QStringLiteral("pc-1"), ipv4, ipv6, 9000, 40001};
        QCOMPARE(announceBody(facts), expected);
    }

    void announcesAtStartThenPeriodically()
    {
        startSignaling(m_cloud->baseUrl());
        QVERIFY(waitFor([this] { return m_cloud->announces.size() >= 3; }));
        const HttpRequest &first = m_cloud->announces.first();
        QCOMPARE(first.header("content-type").value_or(QByteArray()), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(first.body).object();
        QCOMPARE(body.value(QStringLiteral("vaultToken")).toString(), kToken);
        QCOMPARE(body.value(QStringLiteral("role")).toString(), QStringLiteral("host"));
        QCOMPARE(body.value(QStringLiteral("wanPort")).toInt(), 8123);
        QCOMPARE(body.value(QStringLiteral("udpPort")).toInt(), 40001);
        QVERIFY(body.value(QStringLiteral("lanAddress")).toString().endsWith(QStringLiteral(":8123")));
        m_signaling->stop();
        const qsizetype seen = m_cloud->announces.size();
        QTest::qWait(600);
        QCOMPARE(m_cloud->announces.size(), seen);
    }

    void noAnnounceWhileNotListening()
    {
        m_listening = false;
        startSignaling(m_cloud->baseUrl());
        QVERIFY(waitFor([this] { return m_cloud->punchPolls.size() >= 3; }));
        QVERIFY(m_cloud->announces.isEmpty());
    }

    void unreachableCloudIsReportedAndRetried()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        startSignaling(base);
        QSignalSpy spy(m_signaling.get(), &P2pSignaling::announceFinished);
        QVERIFY(waitFor([&spy] { return spy.size() >= 2; }));
        QCOMPARE(spy.first().first().toBool(), false);
    }

    void punchStatusLeadsToABurst_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("ip");   // "" means no burst
        QTest::addColumn<int>("port");
        QTest::newRow("active") << 200 << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7","clientUdpPort":40000})") << "198.51.100.7" << 40000;
        QTest::newRow("port absent") << 200 << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7"})") << "198.51.100.7" << 8765;
        QTest::newRow("inactive") << 200 << QByteArray(R"({"active":false})") << "" << 0;
        QTest::newRow("other status") << 503 << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7"})") << "" << 0;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "" << 0;
    }
    void punchStatusLeadsToABurst()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, ip);
        QFETCH(int, port);
        m_cloud->punchStatus = status;
        m_cloud->punchBody = body;
        startSignaling(m_cloud->baseUrl());
        QVERIFY(waitFor([this] { return m_cloud->punchPolls.size() >= 3; }));   // errors do not stop the poll
        QCOMPARE(m_cloud->punchPolls.first().queryValue(QStringLiteral("vaultToken")).value_or(QString()), kToken);
        if (ip.isEmpty()) {
            QVERIFY(m_punches.isEmpty());
        } else {
            QVERIFY(!m_punches.isEmpty());
            QCOMPARE(m_punches.first(), qMakePair(ip, port));
        }
    }

    void notAnHttpUrlStartsNothing()
    {
        startSignaling(QStringLiteral("wss://127.0.0.1:1"));
        QTest::qWait(400);
        QVERIFY(m_cloud->announces.isEmpty());
        QVERIFY(m_cloud->punchPolls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestP2pSignaling)
#include "tst_P2pSignaling.moc"
