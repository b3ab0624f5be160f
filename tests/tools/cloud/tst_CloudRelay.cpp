/*
 * Runs a real CloudServer on a loopback port and checks the relay end to end with RelayPeer and
 * EchoHost peers. The tests cover several rules. Replies reach only the client whose transfer or
 * Ping they answer, and keep-alives stay at the relay. A refused upgrade leaves existing sessions
 * alone, and an oversized frame closes its sender. Sessions end when the host leaves or a side
 * goes idle. start() builds a new server for each test with the given limits, and cleanup()
 * destroys it.
 */
#include "CloudServer.h"
#include "CloudTestPeers.h"
#include "support/HttpTestClient.h"

#include <QJsonArray>
#include <QTest>

using namespace nv;
using namespace nv::cloud;
using namespace nv::test;

namespace {

// Every peer here joins with this one token.
const QString kToken = QStringLiteral("norvale_vault_1700000000000_123456");

QByteArray fileStart(qint64 id)
{
    return udp::encodeFileStart(QJsonObject{{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("transferId"), id},
                                            {QStringLiteral("fileName"), QStringLiteral("a.jpg")}});
}

// A hand-written upgrade request lets rawExchange read the server's raw HTTP refusal.
QByteArray upgradeRequest(const QString &query)
{
    return "GET /api/relay?" + query.toUtf8()
           + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade, close\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// The transfer id of an acknowledgement, or -1 for anything else.
qint64 ackId(const QByteArray &frame)
{
    const auto message = udp::decodeDatagram(frame);
    // Pongs and undecodable frames give -1; decoded acknowledgements give their transfer id.
    if (!message || message->type == udp::MessageType::Pong)
        return -1;
    return message->transferId;
}

} // namespace

class TestCloudRelay : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<CloudServer> m_server;
    quint16 m_port = 0;

    bool start(const CloudLimits &limits = {})
    {
        // Port 0 lets the system choose; the chosen port is read back for the URLs.
        m_server = std::make_unique<CloudServer>(limits, QString());
        QString error;
        if (!m_server->listen(QHostAddress::LocalHost, 0, std::nullopt, &error))
            return false;
        m_port = m_server->port();
        return true;
    }

    bool hostOnline()
    {
        // A failed request or a missing field reads as false.
        const HttpResult r = httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/api/relay/status?vaultToken=%2").arg(m_port).arg(kToken));
        return QJsonDocument::fromJson(r.body).object().value(QLatin1String("hostOnline")).toBool();
    }

private slots:
    void cleanup() { m_server.reset(); }

    // Two phones send at once through one host; every acknowledgement and Pong reaches the phone it belongs to.
    void concurrentClientsGetOnlyTheirReplies()
    {
        QVERIFY(start());
        EchoHost host;
        QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        RelayPeer a;
        RelayPeer b;
        QVERIFY(a.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        QVERIFY(b.open(relayUrl(m_port, QStringLiteral("client"), kToken)));

        constexpr int kChunks = 150;
        const QByteArray payload(4096, 'x');
        // One step of a transfer: FileStart before chunk 0, a Ping after chunks 0, 50 and 100, and
        // FileFinish after the last chunk.
        const auto sendAll = [&](RelayPeer &peer, qint64 id, int chunk) {
            if (chunk == 0)
                peer.socket.sendBinaryMessage(fileStart(id));
            peer.socket.sendBinaryMessage(udp::encodeChunk(id, quint32(chunk), payload));
            if (chunk % 50 == 0)
                peer.socket.sendBinaryMessage(udp::encodePing());
            if (chunk == kChunks - 1)
                peer.socket.sendBinaryMessage(udp::encodeFileFinish(id));
        };
        // Interleaved, without waiting for any reply.
        for (int i = 0; i < kChunks; ++i) {
            sendAll(a, 1001, i);
            sendAll(b, 2002, i);
        }
        // One FileStartAck, 150 chunk acks, one FileFinishAck and 150 / 50 = 3 Pongs: 155 frames
        // for each phone.
        const int expected = 1 + kChunks + 1 + kChunks / 50;
        QVERIFY2(a.waitFrames(expected), qPrintable(QString::number(a.frames.size())));
        QVERIFY2(b.waitFrames(expected), qPrintable(QString::number(b.frames.size())));
        // The extra wait lets any stray reply arrive, so the exact counts below would catch a
        // misrouted frame.
        QTest::qWait(200);
        QCOMPARE(a.frames.size(), expected);
        QCOMPARE(b.frames.size(), expected);
        int pongs = 0;
        for (const QByteArray &f : std::as_const(a.frames)) {
            const qint64 id = ackId(f);
            // Only Pongs give a negative id, so this counts them.
            pongs += id < 0;
            QVERIFY(id == -1 || id == 1001);
        }
        for (const QByteArray &f : std::as_const(b.frames))
            QVERIFY(ackId(f) == -1 || ackId(f) == 2002);
        QCOMPARE(pongs, kChunks / 50);
        // The last reply of each transfer is its FileFinishAck, passed on unchanged.
        QCOMPARE(a.frames.last(), udp::encodeFileFinishAck(udp::encodeFileFinish(1001).mid(5, 8)));
    }

    // A transfer belongs to the client that named it first: another client's frames for it go nowhere.
    void transferOfAnotherClientIsNotTaken()
    {
        QVERIFY(start());
        EchoHost host;
        QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        RelayPeer a;
        RelayPeer b;
        QVERIFY(a.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        QVERIFY(b.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        a.socket.sendBinaryMessage(fileStart(77));
        // a's one frame is the FileStartAck, so transfer 77 is bound to a before b tries it.
        QVERIFY(a.waitFrames(1));
        // b's chunk for 77 goes nowhere, but its Ping still reaches the host and the Pong comes
        // back to b.
        b.socket.sendBinaryMessage(udp::encodeChunk(77, 0, "stolen"));
        b.socket.sendBinaryMessage(udp::encodePing());
        QVERIFY(b.waitFrames(1));
        QTest::qWait(200);
        QCOMPARE(b.frames, QList<QByteArray>{udp::encodePong()});
        QCOMPARE(a.frames.size(), 1);
        QCOMPARE(host.frames.size(), 2); // the FileStart and b's Ping
        // Once a has gone, the transfer is free for whoever resumes it.
        a.socket.close();
        // Waits until the relay has dropped a before b retries.
        QVERIFY(waitFor([&] { return m_server->relay().clientCount(tokenKey(kToken)) == 1; }));
        b.socket.sendBinaryMessage(udp::encodeChunk(77, 0, "resumed"));
        QVERIFY(b.waitFrames(2));
        QCOMPARE(ackId(b.frames.last()), qint64(77));
    }

    // Keep-alives are answered by the relay and never reach the other side.
    void keepAlivesAreAnsweredByTheRelay()
    {
        QVERIFY(start());
        RelayPeer host;
        QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        RelayPeer client;
        QVERIFY(client.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        // The host sends a binary keep-alive and the client a text one; the client's PONG must not
        // reach the host either.
        host.socket.sendBinaryMessage("PING");
        client.socket.sendTextMessage(QStringLiteral("PING"));
        client.socket.sendBinaryMessage("PONG");
        QVERIFY(host.waitFrames(1));
        QVERIFY(client.waitFrames(1));
        client.socket.sendBinaryMessage("hello host");
        QVERIFY(host.waitFrames(2));
        // The host sees the relay's PONG and the data frame, never the client's PING or PONG.
        QCOMPARE(host.frames, (QList<QByteArray>{"PONG", "hello host"}));
        QCOMPARE(client.frames, QList<QByteArray>{"PONG"});
    }

    void refusalsBeforeTheUpgrade_data()
    {
        QTest::addColumn<bool>("withHost");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        const QString token = QStringLiteral("vaultToken=") + kToken;
        // Each row gives the status the server's reply must start with.
        QTest::newRow("no upgrade header") << true
                                           << QByteArray("GET /api/relay?role=host&" + token.toUtf8() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                                           << QByteArray("426");
        QTest::newRow("unknown role") << true << upgradeRequest(QStringLiteral("role=admin&") + token) << QByteArray("400");
        QTest::newRow("no token") << true << upgradeRequest(QStringLiteral("role=client")) << QByteArray("400");
        // The test's host is already connected, so a second host conflicts.
        QTest::newRow("second host") << true << upgradeRequest(QStringLiteral("role=host&") + token) << QByteArray("409");
        QTest::newRow("client without host") << false << upgradeRequest(QStringLiteral("role=client&") + token) << QByteArray("404");
        // c1 and c2 already fill the limit of 2.
        QTest::newRow("client over the limit") << true << upgradeRequest(QStringLiteral("role=client&") + token) << QByteArray("429");
    }

    void refusalsBeforeTheUpgrade()
    {
        QFETCH(bool, withHost);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        CloudLimits limits;
        limits.maxClientsPerToken = 2;
        QVERIFY(start(limits));
        RelayPeer host;
        RelayPeer c1;
        RelayPeer c2;
        if (withHost) {
            QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
            QVERIFY(c1.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
            QVERIFY(c2.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        }
        const QByteArray reply = rawExchange(m_port, request);
        // "HTTP/1.1 " is 9 bytes, so 12 bytes cover it and the three-digit status.
        QCOMPARE(reply.left(12), "HTTP/1.1 " + status);
        // The refusal must not echo the token back.
        QVERIFY(!reply.contains(kToken.toUtf8()));
        // A refused client never takes a place: the two admitted ones still relay.
        if (withHost) {
            QCOMPARE(m_server->relay().clientCount(tokenKey(kToken)), 2);
            QVERIFY(!host.closed && !c1.closed && !c2.closed);
        }
    }

    // The relay's own limit on a message: the sender is closed with 1009, the host sees nothing.
    void oversizedFrameClosesTheSender()
    {
        CloudLimits limits;
        // 2 MiB, far above the 64 KiB chunk payload built below.
        limits.maxFrameBytes = 2 * 1024 * 1024;
        QVERIFY(start(limits));
        RelayPeer host;
        QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        RelayPeer client;
        QVERIFY(client.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        // A frame at the limit passes whole, larger than any read buffer of the HTTP layer.
        QByteArray atLimit = udp::encodeChunk(5, 0, QByteArray(65535, 'c'));
        // Padded so the frame is exactly maxFrameBytes long.
        atLimit.append(QByteArray(limits.maxFrameBytes - atLimit.size(), 'd'));
        client.socket.sendBinaryMessage(atLimit);
        QVERIFY(host.waitFrames(1));
        QCOMPARE(host.frames.first(), atLimit);
        // One byte over the limit.
        client.socket.sendBinaryMessage(QByteArray(limits.maxFrameBytes + 1, 'x'));
        QVERIFY(client.waitClosed());
        // CloseCodeTooMuchData is 1009.
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QTest::qWait(100);
        // After the wait, the host still holds only the frame that was at the limit.
        QCOMPARE(host.frames.size(), 1);
        QVERIFY(!host.closed);
    }

    void hostLeavingClosesItsClients()
    {
        QVERIFY(start());
        RelayPeer host;
        QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        RelayPeer a;
        RelayPeer b;
        QVERIFY(a.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        QVERIFY(b.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        QVERIFY(hostOnline());
        host.socket.close();
        QVERIFY(a.waitClosed());
        QVERIFY(b.waitClosed());
        // CloseCodeGoingAway is 1001.
        QCOMPARE(a.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        // The session count may reach 0 later than the clients see their close.
        QVERIFY(waitFor([&] { return m_server->relay().sessionCount() == 0; }));
        QVERIFY(!hostOnline());
        // The place is free again for a host that comes back.
        RelayPeer again;
        QVERIFY(again.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        QVERIFY(hostOnline());
    }

    void idleSessionsAreClosed()
    {
        CloudLimits limits;
        // A 600 ms idle limit; the host's PINGs every 100 ms keep its side busy.
        limits.relayIdleMs = 600;
        QVERIFY(start(limits));
        RelayPeer host;
        QVERIFY(host.open(relayUrl(m_port, QStringLiteral("host"), kToken)));
        RelayPeer client;
        QVERIFY(client.open(relayUrl(m_port, QStringLiteral("client"), kToken)));
        // The host keeps talking, the client says nothing.
        QTimer keepAlive;
        // The relay answers these PINGs itself, so the client receives nothing and stays idle.
        connect(&keepAlive, &QTimer::timeout, &host.socket, [&] { host.socket.sendBinaryMessage("PING"); });
        keepAlive.start(100);
        QVERIFY(client.waitClosed());
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY(!host.closed);
        keepAlive.stop();
        // With the timer stopped the host is silent too, and is closed in turn.
        QVERIFY(host.waitClosed());
    }
};

QTEST_GUILESS_MAIN(TestCloudRelay)
#include "tst_CloudRelay.moc"
