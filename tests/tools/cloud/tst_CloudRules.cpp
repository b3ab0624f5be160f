/*
 * Tests the cloud server's rules by calling them directly, with no network. They cover how a relay
 * frame is classified and which transfer id it carries, and how RelayRoutes ties transfers to
 * clients and queues Ping senders. They check how a relay query is admitted or refused with an
 * HTTP status, and how a host announce body is parsed. They also cover how the registries bound
 * and expire entries, how tokens are compared and digested, and how the command line is parsed.
 */
#include "AnnounceRegistry.h"
#include "CloudBodies.h"
#include "CloudOptions.h"
#include "RelayAdmission.h"
#include "RelayFrames.h"
#include "RelayRoutes.h"
#include "SwarmRegistry.h"
#include "TokenRules.h"

#include "services/transport/UdpProtocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace nv;
using namespace nv::cloud;

// Lets FrameKind serve as a QTest data column.
Q_DECLARE_METATYPE(nv::cloud::FrameKind)

class TestCloudRules : public QObject
{
    Q_OBJECT
private slots:
    void classifyFrame_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<FrameKind>("kind");
        QTest::addColumn<qint64>("id");
        // A 64-bit id with every byte nonzero.
        const qint64 big = 0x0102030405060708LL;
        // Bare four-byte PING and PONG are keep-alives, distinct from the encoded Ping and Pong
        // below.
        QTest::newRow("keep-alive ping") << QByteArray("PING") << FrameKind::KeepAlivePing << qint64(0);
        QTest::newRow("keep-alive pong") << QByteArray("PONG") << FrameKind::KeepAlivePong << qint64(0);
        QTest::newRow("ping") << udp::encodePing() << FrameKind::Ping << qint64(0);
        QTest::newRow("pong") << udp::encodePong() << FrameKind::Pong << qint64(0);
        QTest::newRow("file start") << udp::encodeFileStart({{QStringLiteral("transferId"), big}}) << FrameKind::TransferStart << big;
        // A transferId that is not a whole number makes the FileStart Other, as do a missing id
        // and broken JSON.
        QTest::newRow("file start, real id") << udp::encodeFileStart({{QStringLiteral("transferId"), 1.5}}) << FrameKind::Other << qint64(0);
        QTest::newRow("file start, no id") << udp::encodeFileStart({}) << FrameKind::Other << qint64(0);
        QTest::newRow("file start, broken json") << QByteArray("NRVL\x03{", 6) << FrameKind::Other << qint64(0);
        // A negative id is carried through as given.
        QTest::newRow("chunk") << udp::encodeChunk(-5, 3, "abc") << FrameKind::TransferFrame << qint64(-5);
        // A chunk cut to 18 bytes no longer counts as a transfer frame.
        QTest::newRow("chunk of 18 bytes") << udp::encodeChunk(7, 0, "").left(18) << FrameKind::Other << qint64(0);
        QTest::newRow("file finish") << udp::encodeFileFinish(big) << FrameKind::TransferFrame << big;
        QTest::newRow("file start ack") << udp::encodeFileStartAck(42) << FrameKind::TransferReply << qint64(42);
        // The eight bytes at offset 5 of an encoded FileFinish serve as the id bytes of an
        // acknowledgement.
        QTest::newRow("chunk ack") << udp::encodeChunkAck(udp::encodeFileFinish(43).mid(5, 8), "\0\0\0\1") << FrameKind::TransferReply << qint64(43);
        // A FileFinishAck is TransferDone rather than TransferReply.
        QTest::newRow("file finish ack") << udp::encodeFileFinishAck(udp::encodeFileFinish(44).mid(5, 8)) << FrameKind::TransferDone << qint64(44);
        // An acknowledgement cut to 12 bytes is Other.
        QTest::newRow("short ack") << udp::encodeFileStartAck(42).left(12) << FrameKind::Other << qint64(0);
        QTest::newRow("unknown type") << QByteArray("NRVL\x09", 5) << FrameKind::Other << qint64(0);
        QTest::newRow("other magic") << QByteArray("XXXX\x05 and more bytes here") << FrameKind::Other << qint64(0);
        // An empty frame is Other with id 0.
        QTest::newRow("empty") << QByteArray() << FrameKind::Other << qint64(0);
    }

    void classifyFrame()
    {
        QFETCH(QByteArray, frame);
        QFETCH(FrameKind, kind);
        QFETCH(qint64, id);
        const FrameInfo info = nv::cloud::classifyFrame(frame);
        QCOMPARE(info.kind, kind);
        QCOMPARE(info.transferId, id);
    }

    void routesKeepEachTransferWithItsClient()
    {
        // Traced below, the first argument caps transfers per client: client 1 holding 100 and 101
        // is refused 102.
        RelayRoutes routes(2, 3);
        QVERIFY(routes.claim(1, 100));
        QVERIFY(routes.claim(1, 100));          // its own again
        QVERIFY(!routes.claim(2, 100));         // someone else's
        QVERIFY(routes.claim(1, 101));
        QVERIFY(!routes.claim(1, 102));         // at its limit
        QVERIFY(routes.claim(2, 102));
        QCOMPARE(routes.ownerOf(102), std::optional<quint64>(2));
        // Releasing 100 lets client 1 claim 103. Forgetting client 1 then drops 101 and 103,
        // leaving only 102.
        routes.release(100);
        QVERIFY(routes.claim(1, 103));          // a released transfer frees a place
        QCOMPARE(routes.ownerOf(100), std::nullopt);
        routes.forgetClient(1);
        QCOMPARE(routes.transferCount(), 1);
        QVERIFY(routes.claim(2, 101));          // a departed client's transfer can be resumed by another
    }

    void pongsFollowPingsInOrder()
    {
        RelayRoutes routes(10, 3);
        // A queue of 3 is full after three Pings. Forgetting client 2 removes its entry, leaving
        // client 1's two Pings in order.
        QVERIFY(routes.notePing(1));
        QVERIFY(routes.notePing(2));
        QVERIFY(routes.notePing(1));
        QVERIFY(!routes.notePing(2));           // queue full
        routes.forgetClient(2);
        QCOMPARE(routes.takePingSender(), std::optional<quint64>(1));
        QCOMPARE(routes.takePingSender(), std::optional<quint64>(1));
        QCOMPARE(routes.takePingSender(), std::nullopt);
    }

    void relayAdmission_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("hostOnline");
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("sessions");
        QTest::addColumn<int>("status");
        // Status 0 means admitted.
        QTest::newRow("first host") << "role=host&vaultToken=t" << false << 0 << 0 << 0;
        QTest::newRow("second host") << "role=host&vaultToken=t" << true << 0 << 1 << 409;
        QTest::newRow("client with host") << "role=client&vaultToken=t" << true << 1 << 2 << 0;
        QTest::newRow("client, no host") << "role=client&vaultToken=t" << false << 0 << 0 << 404;
        QTest::newRow("client over per-vault limit") << "role=client&vaultToken=t" << true << 2 << 3 << 429;
        // Five sessions reach maxRelaySessions, so even a first host gets 503.
        QTest::newRow("service full") << "role=host&vaultToken=t" << false << 0 << 5 << 503;
        QTest::newRow("no role") << "vaultToken=t" << false << 0 << 0 << 400;
        // Role matching is case-sensitive.
        QTest::newRow("role in capitals") << "role=HOST&vaultToken=t" << false << 0 << 0 << 400;
        QTest::newRow("no token") << "role=host" << false << 0 << 0 << 400;
        QTest::newRow("percent-encoded token") << "role=host&vaultToken=a%2Bb" << false << 0 << 0 << 0;
    }

    void relayAdmission()
    {
        QFETCH(QString, query);
        QFETCH(bool, hostOnline);
        QFETCH(int, clients);
        QFETCH(int, sessions);
        QFETCH(int, status);
        CloudLimits limits;
        limits.maxClientsPerToken = 2;
        limits.maxRelaySessions = 5;
        const RelayAsk ask = readRelayAsk(QUrlQuery(query));
        QCOMPARE(judgeRelayAsk(ask, {hostOnline, clients, sessions}, limits).status, status);
    }

    void hostAnnounceBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("wanPort");
        QTest::addColumn<QString>("lan");
        QTest::newRow("desktop body") << QByteArray(R"({"vaultToken":"t","deviceName":"pc","role":"host","lanAddress":"192.168.1.20:8765","ipv6Address":"","wanPort":8766,"udpPort":40000,"upnpEnabled":true})")
                                      << true << 8766 << "192.168.1.20:8765";
        // An out-of-range wanPort does not fail the body; the record holds 8765 instead.
        QTest::newRow("port out of range") << QByteArray(R"({"vaultToken":"t","wanPort":70000})") << true << 8765 << "";
        // A number given for lanAddress is kept as its text.
        QTest::newRow("numbers as text form") << QByteArray(R"({"vaultToken":"t","lanAddress":12})") << true << 8765 << "12";
        QTest::newRow("token not a string") << QByteArray(R"({"vaultToken":5})") << false << 0 << "";
        QTest::newRow("token with a newline") << QByteArray(R"({"vaultToken":"a\nb"})") << false << 0 << "";
        QTest::newRow("empty body") << QByteArray() << false << 0 << "";
    }

    void hostAnnounceBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, wanPort);
        QFETCH(QString, lan);
        const auto parsed = parseHostAnnounce(body, BodyRules{});
        // An empty error string means the body was accepted.
        QCOMPARE(parsed.error.isEmpty(), ok);
        if (!ok)
            return;
        QCOMPARE(parsed.vaultToken, QStringLiteral("t"));
        QCOMPARE(parsed.record.wanPort, wanPort);
        QCOMPARE(parsed.record.lanAddress, lan);
    }

    void registriesAreBoundedAndExpire()
    {
        // Records live 1000 ms, and at most one is held.
        AnnounceRegistry hosts(1000, 1);
        const TokenKey a = tokenKey(u"a");
        const TokenKey b = tokenKey(u"b");
        QVERIFY(hosts.announce(a, {}, 0));
        QVERIFY(!hosts.announce(b, {}, 10));    // full
        QVERIFY(hosts.announce(a, {}, 500));    // a known token always renews
        QVERIFY(hosts.find(a, 1499));
        // a was renewed at 500, so at exactly 500 + 1000 = 1500 it is gone.
        QVERIFY(!hosts.find(a, 1500));
        QVERIFY(hosts.announce(b, {}, 1600));   // an expired record makes room
        QCOMPARE(hosts.size(), 1);
    }

    void swarmDropsTheLongestSilentMember()
    {
        // Records live 10000 ms, with at most two members per token.
        SwarmRegistry swarm(10000, 10, 2);
        const TokenKey key = tokenKey(u"vault");
        const auto member = [](const char *id) { SwarmMember m; m.peerId = QString::fromLatin1(id); return m; };
        QVERIFY(swarm.announce(key, member("a"), 0));
        QVERIFY(swarm.announce(key, member("b"), 10));
        QVERIFY(swarm.announce(key, member("a"), 20));   // a renews: b is now the longest silent
        QVERIFY(swarm.announce(key, member("c"), 30));
        QStringList ids;
        for (const SwarmMember &m : swarm.members(key, 40))
            ids.append(m.peerId);
        // Newest first: c seen at 30, then a at 20. b was dropped when c arrived, as the longest
        // silent.
        QCOMPARE(ids, (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
        QVERIFY(swarm.members(key, 10020).isEmpty() == false);   // c is still live at 10020
        // a, last seen at 20, is gone by 10025, and c, seen at 30, by 10031. The token goes with
        // its last member.
        QCOMPARE(swarm.purgeExpired(10025), 1);                  // a (seen at 20) went
        QCOMPARE(swarm.purgeExpired(10031), 1);
        QCOMPARE(swarm.tokenCount(), 0);
    }

    void tokensAreKeptAsDigests()
    {
        // A different last byte and a longer string must both compare unequal.
        QVERIFY(secretsEqual("abc", "abc"));
        QVERIFY(!secretsEqual("abc", "abd"));
        QVERIFY(!secretsEqual("abc", "abcd"));
        QVERIFY(tokenKey(u"x") == tokenKey(u"x"));
        QVERIFY(!(tokenKey(u"x") == tokenKey(u"y")));
        // The tag is 8 characters, and the digest does not contain the token's text.
        QCOMPARE(tokenTag(tokenKey(u"norvale_vault_1_2")).size(), 8);
        QVERIFY(!tokenKey(u"norvale_vault_1_2").digest.contains("norvale"));
        // IPv4-mapped addresses are shown as plain IPv4, and IPv6 hosts are bracketed when joined
        // with a port.
        QCOMPARE(publicAddressText(QHostAddress(QStringLiteral("::ffff:203.0.113.9"))), QStringLiteral("203.0.113.9"));
        QCOMPARE(publicAddressText(QHostAddress(QStringLiteral("2001:db8::1"))), QStringLiteral("2001:db8::1"));
        QCOMPARE(joinHostPort(QStringLiteral("2001:db8::1"), 80), QStringLiteral("[2001:db8::1]:80"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::newRow("defaults") << QStringList{} << true;
        // Both the separate-value and the --name=value forms are accepted.
        QTest::newRow("all") << QStringList{"--listen", "0.0.0.0", "--port", "0", "--data", "/srv/x", "--cert", "c", "--key", "k",
                                            "--max-frame-bytes=2048", "--relay-idle-ms", "500"} << true;
        QTest::newRow("cert without key") << QStringList{"--cert", "c"} << false;
        QTest::newRow("bad address") << QStringList{"--listen", "localhost"} << false;
        QTest::newRow("port too big") << QStringList{"--port", "65536"} << false;
        // 10 is below the floor for --max-frame-bytes, while 2048 passes.
        QTest::newRow("limit below its floor") << QStringList{"--max-frame-bytes", "10"} << false;
        QTest::newRow("missing value") << QStringList{"--port"} << false;
        QTest::newRow("unknown option") << QStringList{"--fast"} << false;
        QTest::newRow("stray word") << QStringList{"serve"} << false;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        const CloudOptions options = parseCloudOptions(arguments);
        QCOMPARE(options.error.isEmpty(), ok);
        // Among the rows that succeed, only the all-options row has more than two arguments, so
        // only it checks parsed values.
        if (ok && arguments.size() > 2) {
            QCOMPARE(options.listenAddress, QHostAddress(QStringLiteral("0.0.0.0")));
            QCOMPARE(options.port, quint16(0));
            QCOMPARE(options.limits.maxFrameBytes, qint64(2048));
            QCOMPARE(options.limits.relayIdleMs, qint64(500));
        } else if (ok) {
            // With no options the server listens on loopback.
            QCOMPARE(options.listenAddress, QHostAddress(QHostAddress::LocalHost));
        }
    }
};

QTEST_GUILESS_MAIN(TestCloudRules)
#include "tst_CloudRules.moc"
