// norvale-send --udp against the real headless program: what a phone does over the UDP transfer protocol.
#include "services/transport/UdpProtocol.h"
#include "support/HeadlessProcess.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

using namespace nv::test;

namespace {

const QString kWrongToken = QStringLiteral("norvale_vault_0000000000000_000000");

// A port free for both TCP and UDP on loopback, so HTTP and UDP share its number as on a phone's LAN.
quint16 freeSharedPort()
{
    // Each attempt lets TCP choose a free loopback port, then tries to bind UDP to the same
    // number. Both sockets close on return so the headless program can take that number. After 50
    // failed attempts the result is 0, which initTestCase rejects.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::LocalHost, 0))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, tcp.serverPort()))
            return tcp.serverPort();
    }
    return 0;
}

// Answers FileStart and every Chunk as the PC would, but never FileFinish: the path on which the last
// acknowledgement is lost.
class SilentFinishReceiver : public QObject
{
public:
    // Binds to any free loopback port. port() gives the sender its target, and drain answers each
    // batch of readable datagrams.
    SilentFinishReceiver()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] { drain(); });
    }
    quint16 port() const { return m_socket.localPort(); }
    int finishes() const { return m_finishes; }

private:
    void drain()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            const QByteArray bytes = datagram.data();
            // Datagrams that do not decode are skipped without an answer.
            const auto message = nv::udp::decodeDatagram(bytes);
            if (!message)
                continue;
            QByteArray reply;
            if (message->type == nv::udp::MessageType::FileStart) {
                // The transferId is read from the FileStart body's JSON and echoed in the ack, so
                // the sender goes on to send chunks.
                const QJsonObject json = QJsonDocument::fromJson(message->body.toByteArray()).object();
                reply = nv::udp::encodeFileStartAck(json.value(QLatin1String("transferId")).toInteger());
            } else if (message->type == nv::udp::MessageType::Chunk) {
                // The chunk ack returns the id and index bytes exactly as received, without
                // decoding them.
                reply = nv::udp::encodeChunkAck(message->idBytes, message->indexBytes);
            } else if (message->type == nv::udp::MessageType::FileFinish) {
                // FileFinish is only counted, never answered. That forces the sender to repeat it
                // and then settle the outcome some other way.
                ++m_finishes;
            }
            // FileFinish and unknown types leave reply empty, so nothing goes back.
            if (!reply.isEmpty())
                m_socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }

    QUdpSocket m_socket;
    int m_finishes = 0;
};

} // namespace

// Runs without a cloud. The headless program serves HTTP on a chosen port and reports its UDP
// port. The upload, ping and wrong-token tests all reuse this one server.
class tst_SendUdp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        m_token = pairingToken(m_sandbox->environment());
        QVERIFY(m_token.startsWith(QLatin1String("norvale_vault_")));
        const quint16 port = freeSharedPort();
        QVERIFY(port > 0);
        m_server = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        // The port is given explicitly rather than as 0, so HTTP and UDP can share its number.
        QVERIFY(m_server->start({QStringLiteral("--port"), QString::number(port), QStringLiteral("--backup-dir"), m_backup}));
        // Up to 20 s for the UDP port. Its value becomes m_udpPort for every sender run against
        // the real server.
        m_udpPort = quint16(m_server->waitForUdpPort(20000));
        QVERIFY2(m_udpPort > 0, qPrintable(m_server->output()));
    }

    void cleanupTestCase()
    {
        if (m_server && m_server->port() > 0)
            QCOMPARE(m_server->stop(SIGTERM), 0);
    }

    void landsByteIdenticalInTheLayout()
    {
        struct Source
        {
            QString name;
            QByteArray data;
            qint64 modifiedMs;
        };
        // The row names treat 1200 bytes as one chunk. 1201 adds a byte to a second chunk, and 250
        // * 1200 + 17 = 300017 bytes spans 251.
        const QList<Source> sources{
            {QStringLiteral("empty.jpg"), QByteArray(), 1600000000001},
            {QStringLiteral("one byte.bin"), randomBytes(1, 1), 1600000000002},
            {QStringLiteral("one chunk.bin"), randomBytes(1200, 2), 1600000000003},
            {QStringLiteral("chunk and a byte.bin"), randomBytes(1201, 3), 1600000000004},
            {QStringLiteral("many chunks.png"), randomBytes(250 * 1200 + 17, 4), 1690000000500},
            {QStringLiteral("VID_0001.mp4"), randomBytes(4 * 1024 * 1024 + 3, 5), 1700000000123},
            {QStringLiteral("Ảnh đẹp 1.jpg"), randomBytes(70000, 6), 1500000000999},
        };
        QStringList arguments = senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Pixel 7")
                                                         << QStringLiteral("--folder") << QStringLiteral("Camera");
        for (const Source &source : sources) {
            const QString path = m_sandbox->path(QStringLiteral("phone/DCIM/") + source.name);
            QVERIFY(writeFileWithTime(path, source.data, source.modifiedMs));
            arguments << path;
        }

        QByteArray out, err;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err, 120000), 0);
        // One OK line for each of the seven sources.
        QCOMPARE(countLines(out, "OK "), sources.size());
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");
        for (const Source &source : sources) {
            const QString stored = m_backup + QStringLiteral("/Pixel 7/Camera/") + source.name;
            QVERIFY2(QFileInfo::exists(stored), qPrintable(stored + QStringLiteral("\n") + m_server->output()));
            QVERIFY2(readFile(stored) == source.data, qPrintable(stored));
            QCOMPARE(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), source.modifiedMs);
        }
        // After a complete run, no partial file is left under .tmp_udp.
        QCOMPARE(filesUnder(m_backup + QStringLiteral("/.tmp_udp")), QStringList());
    }

    // A fifth of everything the sender sends is lost on the way; the retransmissions still make it whole.
    void lossyPathStillEndsByteIdentical()
    {
        const QByteArray data = randomBytes(2 * 1024 * 1024 + 999, 7);
        const QString path = m_sandbox->path(QStringLiteral("phone/lossy/VID_lossy.mp4"));
        QVERIFY(writeFileWithTime(path, data, 1710000000000));
        QByteArray out, err;
        const QStringList arguments = senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Pixel 7")
                                                               << QStringLiteral("--drop-rate") << QStringLiteral("0.2") << path;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err, 120000), 0);
        QVERIFY2(countLines(out, "OK ") == 1, out.constData());
        // Stderr must report both the drops and the resends that made up for them.
        QVERIFY2(err.contains("dropped ") && err.contains("sent again"), err.constData());
        const QString stored = m_backup + QStringLiteral("/Pixel 7/lossy/VID_lossy.mp4");
        QVERIFY2(readFile(stored) == data, qPrintable(stored));
        QCOMPARE(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), qint64(1710000000000));
    }

    void pings_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("receiver answers") << true << 0 << QByteArray("PONG ");
        QTest::newRow("nobody answers") << false << 1 << QByteArray("FAILED ");
    }

    // The live row pings the real server and expects exit 0 and a PONG line. The other row expects
    // exit 1 and a FAILED line.
    void pings()
    {
        QFETCH(bool, live);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, line);
        // A bound socket that never reads: the datagrams arrive and nothing answers.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        // The silent socket is bound in both rows, but only the "nobody answers" row sends to its
        // port.
        const quint16 port = live ? m_udpPort : silent.localPort();
        QByteArray out;
        // --ping takes only the address: no token, device or file.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")),
                            {QStringLiteral("--udp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--ping")},
                            m_sandbox->environment(), &out),
                 exitCode);
        QVERIFY2(countLines(out, line) == 1, out.constData());
    }

    void wrongTokenStoresNothing()
    {
        const QString path = m_sandbox->path(QStringLiteral("phone/wrong/IMG_wrong.jpg"));
        QVERIFY(writeFile(path, randomBytes(50000, 8)));
        const QStringList before = filesUnder(m_backup);
        QByteArray out, err;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), senderArguments(kWrongToken) << path, m_sandbox->environment(), &out, &err),
                 1);
        // The receiver gives no FileStartAck to an unknown token, so the one FAILED line names
        // exactly that.
        QVERIFY2(countLines(out, "FAILED ") == 1 && out.contains("no FileStartAck"), out.constData());
        QVERIFY2(!out.contains(kWrongToken.toUtf8()) && !err.contains(kWrongToken.toUtf8()), "the token must never be printed");
        // The backup folder's contents are unchanged by the refused run.
        QCOMPARE(filesUnder(m_backup), before);
    }

    // The FileFinishAck never arrives: the PC's /api/check decides, by the file's SHA-256, whether it was kept.
    void confirmsThroughCheckWhenFinishAckIsLost_data()
    {
        QTest::addColumn<bool>("knownToPc");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("kept") << true << QByteArray("OK ");
        QTest::newRow("not kept") << false << QByteArray("FAILED ");
    }

    void confirmsThroughCheckWhenFinishAckIsLost()
    {
        QFETCH(bool, knownToPc);
        QFETCH(QByteArray, line);
        // The row value is part of the file name, so the two rows write different files.
        const QString path = m_sandbox->path(QStringLiteral("phone/finish/IMG_%1.jpg").arg(knownToPc));
        // Seeds 9 and 10 give the two rows different bytes. The "not kept" file's digest is
        // therefore not one the PC stored through the HTTP upload.
        QVERIFY(writeFile(path, randomBytes(30000, knownToPc ? 9 : 10)));
        if (knownToPc) {
            // The same bytes went to the PC over HTTP before, which declares their digest.
            QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")),
                                {QStringLiteral("--server"), m_server->baseUrl(), QStringLiteral("--token"), m_token, path},
                                m_sandbox->environment()),
                     0);
        }
        // Receives this row's UDP traffic in place of the real server, while --http-port below
        // points the check at the real server's HTTP port.
        SilentFinishReceiver receiver;
        QByteArray out;
        const QStringList arguments{QStringLiteral("--udp"), QStringLiteral("127.0.0.1:%1").arg(receiver.port()),
                                    QStringLiteral("--http-port"), QString::number(m_server->port()),
                                    QStringLiteral("--token"), m_token, path};
        // Exit code 0 when the PC is found to hold the file, 1 when it is not. 120 s leaves room
        // for the repeated FileFinish before the check.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, nullptr, 120000),
                 knownToPc ? 0 : 1);
        QVERIFY2(countLines(out, line) == 1, out.constData());
        QVERIFY2(knownToPc ? out.contains("confirmed through /api/check") : out.contains("did not keep the file"), out.constData());
        // The count comes from the receiver in this test process. Two or more means the sender
        // repeated a FileFinish that got no answer.
        QVERIFY2(receiver.finishes() >= 2, "a FileFinish lost on the way is repeated");
    }

    void refusesBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The address has no ":port", so there is nothing to send to.
        QTest::newRow("no port") << QStringList{QStringLiteral("--udp"), QStringLiteral("127.0.0.1"), QStringLiteral("--ping")};
        QTest::newRow("no token") << QStringList{QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"), QStringLiteral("file")};
        QTest::newRow("no file") << QStringList{QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--token"), QStringLiteral("t")};
        // 65489 is past the largest chunk the sender accepts.
        QTest::newRow("chunk too large") << QStringList{QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--chunk-size"),
                                                         QStringLiteral("65489"), QStringLiteral("--ping")};
        // A drop rate of 1 would discard everything, so it is refused.
        QTest::newRow("drop rate of one") << QStringList{QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--drop-rate"),
                                                          QStringLiteral("1"), QStringLiteral("--ping")};
    }

    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QByteArray err;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), nullptr, &err), 2);
        QVERIFY2(err.startsWith("[norvale-send] "), err.constData());
    }

private:
    QStringList senderArguments(const QString &token) const
    {
        // Every run targets the real server: UDP on loopback at m_udpPort and HTTP at the server's
        // port for the check.
        return {QStringLiteral("--udp"), QStringLiteral("127.0.0.1:%1").arg(m_udpPort), QStringLiteral("--http-port"),
                QString::number(m_server->port()), QStringLiteral("--token"), token};
    }

    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<HeadlessProcess> m_server;
    QString m_backup;
    QString m_token;
    quint16 m_udpPort = 0;
};

QTEST_GUILESS_MAIN(tst_SendUdp)
#include "tst_SendUdp.moc"
