/*
 * Exercises the receiver's UDP hole-punching side over loopback. It covers learning the public
 * port from one STUN Binding request, answering punch probes that carry the receiver's own token,
 * and sending probe bursts to a peer's port and its neighbours. The fake STUN server is a plain
 * bound socket driven by the test; one test uses a real STUN server when its executable is
 * installed. Each test builds its receiver through makeReceiver and then startReceiver, and
 * cleanup destroys the receiver before the sandbox.
 */
#include "services/transport/StunMessage.h"
#include "services/transport/UdpProtocol.h"
#include "services/transport/UdpSyncReceiver.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

using namespace nv;
using namespace nv::test;

namespace {

const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");

// An answer mapping 203.0.113.5:54321.
QByteArray stunAnswer()
{
    // An XOR-MAPPED-ADDRESS with port f523 and address ea12d547, which unmask with the magic
    // cookie to 54321 and 203.0.113.5.
    return QByteArray::fromHex("01010000" "2112a442" "0102030405060708090a0b0c" "00200008" "0001f523ea12d547");
}

std::unique_ptr<QUdpSocket> boundSocket(quint16 port = 0)
{
    auto socket = std::make_unique<QUdpSocket>();
    // DontShareAddress makes the bind fail when the port is in use, so a returned socket really
    // owns its port; on failure the caller gets nullptr.
    if (!socket->bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress))
        return nullptr;
    return socket;
}

QList<QNetworkDatagram> readAll(QUdpSocket &socket)
{
    QList<QNetworkDatagram> out;
    while (socket.hasPendingDatagrams())
        out.append(socket.receiveDatagram());
    return out;
}

// Four consecutive free ports, for a burst to one port and its neighbours.
std::vector<std::unique_ptr<QUdpSocket>> consecutiveSockets()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto first = boundSocket();
        // The range keeps base = port - 1 at 1029 or more and base + 3 within 16 bits.
        if (!first || first->localPort() < 1030 || first->localPort() > 65000)
            continue;
        const quint16 base = first->localPort() - 1;
        // The probe socket is released so that its port can be bound again as the second of the
        // four.
        first.reset();
        std::vector<std::unique_ptr<QUdpSocket>> sockets;
        // For example, a free port 40000 gives sockets on 39999 through 40002. If any bind fails,
        // the partial set is dropped, which closes its sockets, and another of up to 50 attempts
        // begins.
        for (quint16 port = base; port < base + 4; ++port) {
            if (auto socket = boundSocket(port))
                sockets.push_back(std::move(socket));
        }
        if (sockets.size() == 4)
            return sockets;
    }
    // An empty vector tells the caller that no run of four free ports was found.
    return {};
}

} // namespace

class TestUdpHolePunching : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<UdpSyncReceiver> m_receiver;
    QSet<QString> m_knownKeys;
    int m_announces = 0;

    // Only configures the receiver; nothing is started until startReceiver.
    void makeReceiver(const QString &stunHost, int stunPort)
    {
        m_receiver = std::make_unique<UdpSyncReceiver>();
        m_receiver->setListenAddress(QHostAddress::LocalHost);
        m_receiver->setStunServer(stunHost, stunPort);
    }
    bool startReceiver()
    {
        // The announce callback only counts calls. There is no event callback, and port 0 lets the
        // receiver pick its own port; kToken is the token its probes and acks use.
        return m_receiver->start(m_sandbox->root(), m_knownKeys, [this] { ++m_announces; }, {}, 0, kToken);
    }
    std::optional<UdpStunResult> awaitStun(QSignalSpy &spy)
    {
        // A timeout returns a made-up result rather than nullopt, so a test that expects nullopt
        // cannot pass just because no signal came. Otherwise the first signal's single argument is
        // unpacked.
        if (!waitFor([&spy] { return !spy.isEmpty(); }, 20000))
            return UdpStunResult{QStringLiteral("no outcome"), -1};
        return spy.first().first().value<std::optional<UdpStunResult>>();
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_announces = 0;
    }
    void cleanup()
    {
        m_receiver.reset();
        m_sandbox.reset();
    }

    void stunAnswerSetsPublicPortAndAnnounces()
    {
        auto server = boundSocket();
        QVERIFY(server);
        makeReceiver(QStringLiteral("127.0.0.1"), server->localPort());
        QSignalSpy spy(m_receiver.get(), &UdpSyncReceiver::stunFinished);
        QVERIFY(startReceiver());
        QVERIFY(waitFor([&] { return server->hasPendingDatagrams(); }));
        const QNetworkDatagram request = server->receiveDatagram();
        QCOMPARE(request.data().size(), 20);
        // Only the type, zero length and cookie are fixed; the 12 transaction bytes that follow
        // are not checked.
        QCOMPARE(request.data().left(8).toHex(), QByteArray("000100002112a442"));
        QCOMPARE(request.senderPort(), int(m_receiver->boundPort()));   // from the receiver's own socket
        // Replying to the observed sender address and port is what a real STUN server does.
        server->writeDatagram(stunAnswer(), request.senderAddress(), quint16(request.senderPort()));
        const auto result = awaitStun(spy);
        QVERIFY(result);
        QCOMPARE(result->toString(), QStringLiteral("203.0.113.5:54321"));
        QCOMPARE(m_receiver->publicUdpPort(), 54321);
        QCOMPARE(m_announces, 1);
        QVERIFY(!server->hasPendingDatagrams());   // once per start
    }

    void silentServerGivesNothing()
    {
        auto server = boundSocket();
        QVERIFY(server);
        makeReceiver(QStringLiteral("127.0.0.1"), server->localPort());
        // A short timeout makes the STUN attempt give up well within the 20 s wait of awaitStun.
        m_receiver->setStunTimeout(std::chrono::milliseconds(300));
        QSignalSpy spy(m_receiver.get(), &UdpSyncReceiver::stunFinished);
        QVERIFY(startReceiver());
        // A timeout reports nullopt, leaves publicUdpPort at its default and does not announce.
        QCOMPARE(awaitStun(spy), std::nullopt);
        QCOMPARE(m_receiver->publicUdpPort(), UdpSyncReceiver::kDefaultPublicPort);
        QCOMPARE(m_announces, 0);
        // A late answer still tells the port, without a second outcome or an announce.
        const QNetworkDatagram request = server->receiveDatagram();
        server->writeDatagram(stunAnswer(), request.senderAddress(), quint16(request.senderPort()));
        // Only the port changes; the spy size and the announce counter show that nothing else
        // happens.
        QVERIFY(waitFor([&] { return m_receiver->publicUdpPort() == 54321; }));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(m_announces, 0);
    }

    void learnsItsMappedPortFromCoturn()
    {
        const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        // QSKIP ends the test as skipped when no such executable is found on the search path.
        if (turnserver.isEmpty())
            QSKIP("turnserver (Debian's coturn) is not installed; scripts/install-deps installs it");
        quint16 port = 0;
        {
            // The socket is borrowed only to find a free port; it closes at the end of the block
            // so the server can bind that port.
            auto probe = boundSocket();
            QVERIFY(probe);
            port = probe->localPort();
        }
        QProcess coturn;
        coturn.setWorkingDirectory(m_sandbox->root());
        coturn.setProcessChannelMode(QProcess::MergedChannels);
        // STUN only, on loopback, with its pid file and database inside the sandbox and its log on
        // stdout, so the log can be shown on failure.
        coturn.start(turnserver, {QStringLiteral("--listening-ip=127.0.0.1"), QStringLiteral("--listening-port=%1").arg(port),
                                  QStringLiteral("--stun-only"), QStringLiteral("--no-cli"), QStringLiteral("--no-tls"),
                                  QStringLiteral("--no-dtls"), QStringLiteral("--log-file=stdout"), QStringLiteral("--simple-log"),
                                  QStringLiteral("--pidfile=%1").arg(m_sandbox->path(QStringLiteral("turn.pid"))),
                                  QStringLiteral("--db=%1").arg(m_sandbox->path(QStringLiteral("turndb")))});
        QVERIFY(coturn.waitForStarted());
        // Ready once it answers a request of its own; the receiver asks only once.
        auto client = boundSocket();
        // Each poll sends a fresh request and waits 100 ms for any reply, for up to 30 s.
        const bool ready = waitFor([&] {
            client->writeDatagram(stun::bindingRequest(), QHostAddress::LocalHost, port);
            QTest::qWait(100);
            return client->hasPendingDatagrams();
        }, 30000);
        if (!ready) {
            // The process is killed before QFAIL leaves the test, and its merged output goes into
            // the failure message.
            coturn.kill();
            coturn.waitForFinished();
            QFAIL(qPrintable(QStringLiteral("coturn never answered: %1").arg(QString::fromUtf8(coturn.readAll()))));
        }
        makeReceiver(QStringLiteral("127.0.0.1"), port);
        QSignalSpy spy(m_receiver.get(), &UdpSyncReceiver::stunFinished);
        QVERIFY(startReceiver());
        const auto result = awaitStun(spy);
        // The server is stopped before the checks, so a failing QVERIFY does not leave it running.
        coturn.terminate();
        if (!coturn.waitForFinished(5000))
            coturn.kill();
        QVERIFY(result);
        QCOMPARE(result->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(result->port, int(m_receiver->boundPort()));
        QCOMPARE(m_receiver->publicUdpPort(), int(m_receiver->boundPort()));
        QCOMPARE(m_announces, 1);
    }

    void probeIsAnsweredThreeTimes_data()
    {
        QTest::addColumn<QByteArray>("probe");
        QTest::addColumn<int>("acks");
        QTest::newRow("own token") << udp::encodePunchProbe(kToken) << 3;
        // Blanks and the trailing newline around the token are trimmed before the comparison.
        QTest::newRow("own token, blanks trimmed") << QByteArray("NRVL_PUNCH: " + kToken.toUtf8() + " \n") << 3;
        QTest::newRow("other token") << udp::encodePunchProbe(u"norvale_vault_1234567890123_999999") << 0;
        // A prefix with an empty token matches nothing.
        QTest::newRow("no token") << QByteArray("NRVL_PUNCH:") << 0;
    }
    void probeIsAnsweredThreeTimes()
    {
        QFETCH(QByteArray, probe);
        QFETCH(int, acks);
        // With no STUN host, only probes and pings are in play.
        makeReceiver({}, 0);
        QVERIFY(startReceiver());
        auto phone = boundSocket();
        phone->writeDatagram(probe, QHostAddress::LocalHost, m_receiver->boundPort());
        // The ping goes after the probe and is answered in order, so once the pong is seen, every
        // ack for the probe has already arrived.
        phone->writeDatagram(udp::encodePing(), QHostAddress::LocalHost, m_receiver->boundPort());
        QList<QByteArray> replies;
        QVERIFY(waitFor([&] {
            for (const auto &datagram : readAll(*phone))
                replies.append(datagram.data());
            return replies.contains(udp::encodePong());
        }));
        // The replies are exactly acks acknowledgements and then the pong; for the own-token rows
        // that is three acks plus one pong, four replies.
        QCOMPARE(replies.size(), acks + 1);
        for (int i = 0; i < acks; ++i)
            QCOMPARE(replies[i], QByteArray("NRVL_PUNCH_ACK:" + kToken.toUtf8()));
    }

    void burstReachesThePortAndItsNeighbours()
    {
        auto phones = consecutiveSockets();
        QVERIFY2(phones.size() == 4, "no four consecutive free UDP ports");
        const int port = phones[1]->localPort();   // phones[0] is port - 1
        makeReceiver({}, 0);
        QVERIFY(startReceiver());
        // Neither a host name nor a bad port sends anything; the valid burst after them is all that arrives.
        m_receiver->sendPunchProbes(QStringLiteral("localhost"), port);
        m_receiver->sendPunchProbes(QStringLiteral("127.0.0.1"), 0);
        m_receiver->sendPunchProbes(QStringLiteral("127.0.0.1"), port);
        const QByteArray probe = "NRVL_PUNCH:" + kToken.toUtf8();
        for (auto &phone : phones) {
            QList<QNetworkDatagram> got;
            // For each socket the test waits for three datagrams, then waits 100 ms more and reads
            // again so that a fourth would be caught.
            QVERIFY(waitFor([&] {
                got += readAll(*phone);
                return got.size() >= 3;
            }));
            QTest::qWait(100);
            got += readAll(*phone);
            QCOMPARE(got.size(), 3);
            for (const auto &datagram : got) {
                QCOMPARE(datagram.data(), probe);
                // Probes leave from the receiver's own bound socket, the same port that a punched
                // mapping would be for.
                QCOMPARE(datagram.senderPort(), int(m_receiver->boundPort()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestUdpHolePunching)
#include "tst_UdpHolePunching.moc"
