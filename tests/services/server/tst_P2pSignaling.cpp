/*
 * Tests P2pSignaling, which announces this host to a cloud service and polls it for phones asking
 * for a UDP punch, calling the host's punch callback toward them. Most tests use an in-process
 * cloud, started fresh in init with a short announce lifetime. Others use a ScriptedHttpPeer that
 * returns canned replies and records every request, so wire bytes and odd answers can be checked.
 * startSignaling gives short periods and Host callbacks backed by test fields: m_listening gates
 * announces and m_punches records punches. cleanup destroys the signaling before the cloud it
 * talks to.
 */
#include "CloudCalls.h"
#include "ScriptedHttpPeer.h"
#include "services/server/AnnounceBody.h"
#include "services/server/NetworkAddresses.h"
#include "services/server/P2pSignaling.h"
#include "support/TestWait.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

using namespace nv;
using namespace nv::test;

namespace {

// The two tokens differ only in their last character. kOtherToken stands for another vault whose
// phones this host must ignore.
const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
const QString kOtherToken = QStringLiteral("norvale_vault_1234567890123_000043");
// These ports are only reported through the Host callbacks. No test here binds them.
constexpr int kHttpPort = 8123;
constexpr int kUdpPort = 40001;
// Many announce periods, so a record that outlives it was refreshed; short, so a stopped host is soon forgotten.
constexpr qint64 kAnnounceLifetimeMs = 4000;
// Many poll and announce periods: long enough for a call that must not happen to show.
constexpr int kQuietMs = 1500;

// The facts the signalling reads at the moment of its announce.
AnnounceFacts expectedFacts()
{
    // The fields follow the AnnounceFacts order used in bodyMembersInOrder: token, device name,
    // IPv4 list, IPv6 list, HTTP port, UDP port.
    return {kToken, QHostInfo::localHostName(), getLocalIpAddresses(), getGlobalIpv6Addresses(), kHttpPort, kUdpPort};
}

} // namespace

class TestP2pSignaling : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<cloud::CloudServer> m_cloud;
    std::unique_ptr<P2pSignaling> m_signaling;
    QList<QPair<QString, int>> m_punches;
    bool m_listening = true;

    QString cloudBase() const { return cloudUrl(*m_cloud); }

    void startSignaling(const QString &base)
    {
        m_signaling = std::make_unique<P2pSignaling>();
        // With periods of 200 ms and 100 ms, announces and polls repeat many times within kQuietMs
        // and within the announce lifetime.
        m_signaling->setPeriods(std::chrono::milliseconds(200), std::chrono::milliseconds(100));
        P2pSignaling::Host host;
        // Each callback reads the test's fields at call time, so a test can change m_listening, or
        // read m_punches, after start.
        host.isListening = [this] { return m_listening; };
        host.httpPort = [] { return kHttpPort; };
        host.publicUdpPort = [] { return kUdpPort; };
        host.canPunch = [] { return true; };
        host.punch = [this](const QString &ip, int port) { m_punches.append({ip, port}); };
        m_signaling->start(base, kToken, std::move(host));
    }

    // A 200 from the cloud's lookup means a record for kToken exists right now.
    bool hostAnnounced() { return announcedHost(cloudBase(), kToken).status == 200; }

    // A phone's UDP socket on 127.0.0.1 that asked the cloud for a punch under the token.
    static std::unique_ptr<QUdpSocket> phoneAsking(const QString &base, const QString &token)
    {
        auto phone = std::make_unique<QUdpSocket>();
        // Binding port 0 picks a free port, and the phone asks the cloud to punch toward it.
        // Either failure gives nullptr, which callers QVERIFY. The socket must stay alive so the
        // port stays bound while punches arrive.
        if (!phone->bind(QHostAddress::LocalHost, 0) || askPunch(base, token, phone->localPort()).status != 200)
            return nullptr;
        return phone;
    }

private slots:
    void init()
    {
        cloud::CloudLimits limits;
        limits.announceLifetimeMs = kAnnounceLifetimeMs;
        limits.punchActiveMs = 120000;   // outlasts every test: only the signalling decides when punches end
        // A fresh cloud per test keeps records and punch requests from earlier tests from leaking
        // in.
        m_cloud = startLocalCloud(limits);
        QVERIFY(m_cloud);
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
        // Only the first address of each list is used, the IPv6 one is bracketed before its port,
        // and the quote in the token is escaped.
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
        // The bytes are compared exactly, so member order and escaping both count.
        QCOMPARE(announceBody(facts), expected);
    }

    // The bytes on the wire, which the cloud parses without showing their order.
    void announceIsSentAsJsonInMemberOrder()
    {
        ScriptedHttpPeer peer;
        peer.script("POST", QStringLiteral("/api/p2p/announce"), 200, R"({"status":"ok"})");
        QVERIFY(peer.listen());
        startSignaling(peer.baseUrl());
        // Waits for the first announce only, because later ones would carry the same body.
        QVERIFY(waitFor([&] { return !peer.requestsTo(QStringLiteral("/api/p2p/announce")).isEmpty(); }));
        const HttpRequest first = peer.requestsTo(QStringLiteral("/api/p2p/announce")).first();
        QCOMPARE(first.header("content-type").value_or(QByteArray()), QByteArray("application/json"));
        // The body on the wire must equal announceBody for the facts as they are now, sent as
        // application/json.
        QCOMPARE(first.body, announceBody(expectedFacts()));
    }

    // A phone reads back what the PC announced; the record outlives its lifetime only by being refreshed, and
    // is forgotten once the announces stop.
    void announcesAtStartThenPeriodicallyUntilStopped()
    {
        startSignaling(cloudBase());
        QSignalSpy finished(m_signaling.get(), &P2pSignaling::announceFinished);
        // The timer starts at the first announce the cloud can see, so the loop below covers a
        // full lifetime after it.
        QVERIFY(waitFor([this] { return hostAnnounced(); }));
        QElapsedTimer sinceFirst;
        sinceFirst.start();

        const QJsonObject host = jsonOf(announcedHost(cloudBase(), kToken));
        const QJsonObject sent = QJsonDocument::fromJson(announceBody(expectedFacts())).object();
        for (const char *member : {"deviceName", "role", "lanAddress", "ipv6Address", "wanPort", "udpPort", "upnpEnabled"})
            QCOMPARE(host.value(QLatin1String(member)), sent.value(QLatin1String(member)));
        QCOMPARE(host.value(QLatin1String("role")).toString(), QStringLiteral("host"));
        QCOMPARE(host.value(QLatin1String("wanPort")).toInt(), kHttpPort);
        QCOMPARE(host.value(QLatin1String("udpPort")).toInt(), kUdpPort);
        QCOMPARE(host.value(QLatin1String("upnpEnabled")).toBool(), true);
        QVERIFY(host.value(QLatin1String("lanAddress")).toString().endsWith(QStringLiteral(":%1").arg(kHttpPort)));
        QCOMPARE(host.value(QLatin1String("publicIp")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(host.value(QLatin1String("wanAddress")).toString(), QStringLiteral("127.0.0.1:%1").arg(kHttpPort));
        // Lookups are per token, so another vault sees no record.
        QCOMPARE(announcedHost(cloudBase(), kOtherToken).status, 404);

        // Each refresh makes the record younger than it was at the previous look.
        int refreshes = 0;
        qint64 lastAge = -1;
        // Without refreshes the record would expire inside this loop. A drop in ageMs between two
        // looks counts as one refresh, and at least 3 are required.
        while (sinceFirst.elapsed() < kAnnounceLifetimeMs + 1000) {
            const HttpResult now = announcedHost(cloudBase(), kToken);
            if (now.status == 200) {
                const qint64 age = jsonOf(now).value(QLatin1String("ageMs")).toInteger();
                if (lastAge >= 0 && age < lastAge)
                    ++refreshes;
                lastAge = age;
            }
            QTest::qWait(50);
        }
        QVERIFY2(refreshes >= 3, qPrintable(QString::number(refreshes)));
        QVERIFY(hostAnnounced());
        // Every announce so far must have reported success through announceFinished.
        QVERIFY(finished.size() >= 3);
        for (const QList<QVariant> &outcome : std::as_const(finished))
            QCOMPARE(outcome.first().toBool(), true);

        m_signaling->stop();
        QTest::qWait(500);   // a reply already on its way may still arrive
        // After stop and the grace wait, the signal count is frozen. The record must then expire,
        // allowing up to the lifetime plus 20 s, with no further announce reported in the
        // meantime.
        const qsizetype announced = finished.size();
        QVERIFY(waitFor([this] { return announcedHost(cloudBase(), kToken).status == 404; }, int(kAnnounceLifetimeMs) + 20000));
        QCOMPARE(finished.size(), announced);
    }

    // The poll goes on while the server is down, but the cloud learns no address for it.
    void noAnnounceWhileNotListening()
    {
        // Set before start so that even the first announce is held back.
        m_listening = false;
        startSignaling(cloudBase());
        QSignalSpy finished(m_signaling.get(), &P2pSignaling::announceFinished);
        const auto phone = phoneAsking(cloudBase(), kToken);
        QVERIFY(phone);
        // Punches still happen, which shows the poll runs without the listening server.
        QVERIFY(waitFor([this] { return m_punches.size() >= 3; }));
        QTest::qWait(kQuietMs);
        QCOMPARE(announcedHost(cloudBase(), kToken).status, 404);
        QCOMPARE(finished.size(), 0);
    }

    void unreachableCloudIsReportedAndRetried()
    {
        // Listening and then closing yields a local port that nothing listens on, so every request
        // to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        startSignaling(base);
        QSignalSpy spy(m_signaling.get(), &P2pSignaling::announceFinished);
        // Two reports show the announce is retried after a failure, and each report must carry
        // false.
        QVERIFY(waitFor([&spy] { return spy.size() >= 2; }));
        for (const QList<QVariant> &outcome : std::as_const(spy))
            QCOMPARE(outcome.first().toBool(), false);
        // The poll fails against the same closed port, so no punch can come from it.
        QVERIFY(m_punches.isEmpty());
    }

    // Punches follow the cloud: none while no phone of this vault waits, then towards the phone that asked last,
    // again on every poll while its request is active.
    void punchesTowardsTheWaitingPhone()
    {
        startSignaling(cloudBase());
        QTest::qWait(kQuietMs);
        // With no phone waiting for this vault, no punch is made.
        QVERIFY(m_punches.isEmpty());

        const auto stranger = phoneAsking(cloudBase(), kOtherToken);
        QVERIFY(stranger);
        QTest::qWait(kQuietMs);
        // A phone waiting under another token must not draw a punch.
        QVERIFY(m_punches.isEmpty());

        const auto phone = phoneAsking(cloudBase(), kToken);
        QVERIFY(phone);
        QVERIFY(waitFor([this] { return m_punches.size() >= 3; }));
        const QPair<QString, int> towardsPhone{QStringLiteral("127.0.0.1"), int(phone->localPort())};
        for (const auto &punch : std::as_const(m_punches))
            QCOMPARE(punch, towardsPhone);

        const auto later = phoneAsking(cloudBase(), kToken);
        QVERIFY(later);
        const QPair<QString, int> towardsLater{QStringLiteral("127.0.0.1"), int(later->localPort())};
        // A second phone of the same vault takes over as the target once it has asked.
        QVERIFY(waitFor([&] { return m_punches.last() == towardsLater; }));

        m_signaling->stop();
        QTest::qWait(500);
        // After stop and a grace wait, the punch count must stay the same for a whole quiet
        // period.
        const qsizetype punched = m_punches.size();
        QTest::qWait(kQuietMs);
        QCOMPARE(m_punches.size(), punched);
    }

    // Answers the cloud never gives: a port left out, a failing status, a body that is not JSON.
    void scriptedPunchStatusAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("ip");   // "" means no burst
        QTest::addColumn<int>("port");
        // With no port in the answer, the burst still goes to the given IP, on port 8765.
        QTest::newRow("port absent") << 200 << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7"})") << "198.51.100.7" << 8765;
        // A failing status or a body that is not JSON gives no punch, and polling continues.
        QTest::newRow("other status") << 503 << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7"})") << "" << 0;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "" << 0;
    }
    void scriptedPunchStatusAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, ip);
        QFETCH(int, port);
        ScriptedHttpPeer peer;
        peer.script("GET", QStringLiteral("/api/p2p/punch-status"), status, body);
        QVERIFY(peer.listen());
        startSignaling(peer.baseUrl());
        const auto polls = [&peer] { return peer.requestsTo(QStringLiteral("/api/p2p/punch-status")); };
        QVERIFY(waitFor([&] { return polls().size() >= 3; }));   // errors do not stop the poll
        // The poll carries the vault token as the vaultToken query value.
        QCOMPARE(polls().first().queryValue(QStringLiteral("vaultToken")).value_or(QString()), kToken);
        if (ip.isEmpty()) {
            QVERIFY(m_punches.isEmpty());
        } else {
            QVERIFY(!m_punches.isEmpty());
            QCOMPARE(m_punches.first(), qMakePair(ip, port));
        }
    }

    // The cloud would have a phone waiting; nothing asks it, and nothing is announced.
    void notAnHttpUrlStartsNothing_data()
    {
        QTest::addColumn<QString>("scheme");   // put before "127.0.0.1:PORT", the cloud's address
        QTest::newRow("wss") << QStringLiteral("wss://");
        QTest::newRow("ws") << QStringLiteral("ws://");
        QTest::newRow("ftp") << QStringLiteral("ftp://");
        QTest::newRow("no scheme") << QString();
    }
    void notAnHttpUrlStartsNothing()
    {
        QFETCH(QString, scheme);
        // The phone asks first, so any poll reaching the cloud would find it waiting.
        const auto phone = phoneAsking(cloudBase(), kToken);
        QVERIFY(phone);
        // The warning is declared as expected for the start below, which runs with a URL that is
        // not http.
        QTest::ignoreMessage(QtWarningMsg, "[P2P Signaling] Cloud URL is not an http or https URL; announce and punch checks stay off");
        startSignaling(scheme + QStringLiteral("127.0.0.1:%1").arg(m_cloud->port()));
        QSignalSpy finished(m_signaling.get(), &P2pSignaling::announceFinished);
        QTest::qWait(kQuietMs);
        QVERIFY(m_punches.isEmpty());
        QCOMPARE(finished.size(), 0);
        // The cloud still holds no record, so nothing was announced through another route.
        QCOMPARE(announcedHost(cloudBase(), kToken).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestP2pSignaling)
#include "tst_P2pSignaling.moc"
