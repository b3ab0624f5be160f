/*
 * Drives RelayTunnelService end to end against a local QWebSocketServer that plays the relay
 * endpoint. init records every accepted socket, its request URL and each frame it receives, with a
 * parallel binary-or-text flag. Each test calls startTunnel and waits until the service reports a
 * connection and host() exists. It then writes protocol frames through host() and checks the
 * replies, the TransferEvent callbacks, the known-key set and the sandbox files. framesUpToPong is
 * the sync point: the test relies on replies coming back in order, so everything before the Pong
 * to a fresh Ping answers what was sent earlier.
 */
#include "services/transport/RelayTunnelService.h"
#include "services/transport/UdpProtocol.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace nv;
using namespace nv::test;

namespace {

const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");

// Deterministic content: byte i is seed + 7*i truncated to a char, so seed 3 gives 3, 10, 17 and
// so on, wrapping past 255. Slices from different offsets differ, so a chunk written at the wrong
// place shows up when the stored file is compared.
QByteArray bytesOf(int size, char seed)
{
    // Left uninitialized because the loop writes every byte.
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(seed + i * 7);
    return out;
}

// Text of each message caught while captureLog is the Qt message handler; only the token test
// installs it, and it clears the list first.
QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext &, const QString &text) { g_log.append(text); }

} // namespace

// Plays the cloud and the phone at once: accepts the tunnel and speaks the frames over it.
class TestRelayTunnelService : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<QWebSocketServer> m_cloud;
    std::unique_ptr<RelayTunnelService> m_tunnel;
    QList<QWebSocket *> m_hosts;   // each accepted tunnel connection
    // Request URL of each accepted connection in accept order, so the path and query the tunnel
    // used can be checked.
    QList<QUrl> m_requestUrls;
    // Every frame any host socket received, text frames stored as their UTF-8 bytes;
    // m_frameWasBinary runs index for index beside it, so the two are always appended and cleared
    // together.
    QList<QByteArray> m_frames;
    QList<bool> m_frameWasBinary;
    // Handed to the service at start; the complete-file test expects the file's SHA-256 hex digest
    // to be in it afterwards.
    QSet<QString> m_knownKeys;
    QList<TransferEvent> m_events;

    // The newest accepted connection, which after a reconnect is the live one; null until the
    // first connection arrives, which is why every wait checks host() as well as isConnected().
    QWebSocket *host() const { return m_hosts.isEmpty() ? nullptr : m_hosts.last(); }
    void startTunnel()
    {
        // A fresh service on each call; assigning destroys any previous one.
        m_tunnel = std::make_unique<RelayTunnelService>();
        // Short periods so timed behaviour, such as the PING keep-alive, shows up within the
        // tests' waits.
        m_tunnel->setPeriods(std::chrono::milliseconds(3000), std::chrono::milliseconds(150), std::chrono::milliseconds(200));
        // The base URL names the local server's port; the first test checks that the tunnel
        // connects under it to /api/relay with role=host and the token in the query.
        m_tunnel->start(m_sandbox->root(), m_knownKeys, [this](const TransferEvent &e) { m_events.append(e); }, kToken,
                        QStringLiteral("http://127.0.0.1:%1").arg(m_cloud->serverPort()));
    }
    // Frames up to the Pong that answers a protocol Ping sent after them.
    QList<QByteArray> framesUpToPong()
    {
        // The Pong to this Ping marks the point by which every reply to earlier frames has
        // arrived.
        host()->sendBinaryMessage(udp::encodePing());
        // On timeout a one-element marker list comes back, so any comparison fails with a readable
        // value.
        if (!waitFor([this] { return m_frames.contains(udp::encodePong()); }))
            return {QByteArray("no pong")};
        QList<QByteArray> out = m_frames.mid(0, m_frames.indexOf(udp::encodePong()));
        out.removeAll(QByteArray("PING"));   // the tunnel's own keep-alive
        // Clearing both lists keeps their indexes aligned, and the next call sees only newer
        // frames.
        m_frames.clear();
        m_frameWasBinary.clear();
        return out;
    }
    // The file-start metadata all tests share: token, id, and the device, folder and file names
    // that form the stored path under the sandbox. Extras are inserted over it, so a key in both
    // takes the extra's value, as the b.jpg restart does.
    QJsonObject startJson(qint64 id, const QJsonObject &extras = {}) const
    {
        QJsonObject json{{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("transferId"), id},
                         {QStringLiteral("deviceName"), QStringLiteral("Pixel")}, {QStringLiteral("folderName"), QStringLiteral("DCIM")},
                         {QStringLiteral("fileName"), QStringLiteral("a.jpg")}};
        for (auto it = extras.begin(); it != extras.end(); ++it)
            json.insert(it.key(), it.value());
        return json;
    }
    // Builds a chunk frame by hand: the first 17 bytes of an empty encoded chunk, everything
    // before the length field, then a big-endian 16-bit declared length and the payload. The
    // declared length can thus disagree with the bytes actually sent.
    QByteArray chunkWithLength(qint64 id, quint32 index, quint16 declared, const QByteArray &payload)
    {
        QByteArray frame = udp::encodeChunk(id, index, {}).left(17);
        frame.append(char(declared >> 8)).append(char(declared & 0xFF)).append(payload);
        return frame;
    }

private slots:
    // Listens on an ephemeral localhost port; each new connection lands in m_hosts with its URL,
    // and both message kinds feed m_frames.
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_cloud = std::make_unique<QWebSocketServer>(QStringLiteral("cloud"), QWebSocketServer::NonSecureMode);
        QVERIFY(m_cloud->listen(QHostAddress::LocalHost));
        connect(m_cloud.get(), &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = m_cloud->nextPendingConnection();
            m_requestUrls.append(socket->requestUrl());
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &f) {
                m_frames.append(f);
                m_frameWasBinary.append(true);
            });
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
                m_frames.append(t.toUtf8());
                m_frameWasBinary.append(false);
            });
            m_hosts.append(socket);
        });
        // Clears what the previous test left in the recording lists.
        m_hosts.clear();
        m_requestUrls.clear();
        m_frames.clear();
        m_frameWasBinary.clear();
        m_events.clear();
        m_knownKeys.clear();
    }
    void cleanup()
    {
        // The tunnel goes first, so it is gone before the host sockets close and cannot react to
        // their closing.
        m_tunnel.reset();
        qDeleteAll(m_hosts);
        m_hosts.clear();
        m_cloud.reset();
        m_sandbox.reset();
    }

    void connectsAsHostWithoutLoggingTheToken()
    {
        g_log.clear();
        // Capture only around the connect, and restore before any QVERIFY so that a failing check
        // does not leave the handler installed.
        const auto previous = qInstallMessageHandler(captureLog);
        startTunnel();
        const bool connected = waitFor([this] { return m_tunnel->isConnected() && host(); });
        qInstallMessageHandler(previous);
        QVERIFY(connected);
        QCOMPARE(m_requestUrls.first().path(), QStringLiteral("/api/relay"));
        QCOMPARE(QUrlQuery(m_requestUrls.first()).queryItemValue(QStringLiteral("role")), QStringLiteral("host"));
        QCOMPARE(QUrlQuery(m_requestUrls.first()).queryItemValue(QStringLiteral("vaultToken")), kToken);
        // A non-empty log shows the connect was logged at all, so the token check below cannot
        // pass on silence alone.
        QVERIFY(!g_log.isEmpty());
        for (const QString &line : std::as_const(g_log))
            QVERIFY2(!line.contains(kToken), qPrintable(line));
        // The keep-alive goes out as a 4-byte binary frame.
        QVERIFY(waitFor([this] { return m_frames.contains(QByteArray("PING")); }));
        // The index of the first PING reads the matching entry of the parallel binary flag list.
        QVERIFY(m_frameWasBinary.at(m_frames.indexOf(QByteArray("PING"))));
    }

    void keepAliveWords()
    {
        startTunnel();
        QVERIFY(waitFor([this] { return m_tunnel->isConnected() && host(); }));
        // The second period goes up to an hour before the words are sent; framesUpToPong also
        // drops the tunnel's own PING frames.
        m_tunnel->setPeriods(std::chrono::milliseconds(3000), std::chrono::hours(1), std::chrono::milliseconds(200));
        // Both forms of PING and PONG plus an unknown one-byte frame: the expected result is one
        // PONG per PING, whatever the frame kind, and no reply to PONG or to x.
        host()->sendTextMessage(QStringLiteral("PING"));
        host()->sendBinaryMessage("PING");
        host()->sendTextMessage(QStringLiteral("PONG"));
        host()->sendBinaryMessage("PONG");
        host()->sendBinaryMessage("x");
        QCOMPARE(framesUpToPong(), (QList<QByteArray>{"PONG", "PONG"}));
    }

    void fileThroughTheTunnelLandsWhole()
    {
        startTunnel();
        QVERIFY(waitFor([this] { return m_tunnel->isConnected() && host(); }));
        // 65536*2+1000 = 132072 bytes: chunks 0 and 1 hold 64 KiB each, and the last chunk 2 holds
        // 1000 bytes from offset 131072.
        const QByteArray content = bytesOf(65536 * 2 + 1000, 3);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        // No chunkSize: 64 KiB apart on this path.
        host()->sendBinaryMessage(udp::encodeFileStart(startJson(9, {{QStringLiteral("fileSize"), content.size()},
                                                                     {QStringLiteral("totalChunks"), 3},
                                                                     {QStringLiteral("sha256"), digest}})));
        // Last chunk first with a length past the frame, then the middle one with length 0: both take the rest.
        host()->sendBinaryMessage(chunkWithLength(9, 2, 0xFFFF, content.mid(131072)));
        // 65536 bytes do not fit the 16-bit field, whose maximum is 65535, so 0 is the only way to
        // send this chunk whole.
        host()->sendBinaryMessage(chunkWithLength(9, 1, 0, content.mid(65536, 65536)));
        // Header plus only the first byte of the length field; chunk 0 arrives in full next, so
        // this frame must change nothing.
        host()->sendBinaryMessage(udp::encodeChunk(9, 0, content.left(1000)) .left(18));   // 18 bytes: ignored
        QByteArray first = udp::encodeChunk(9, 0, {}).left(17);
        first.append(char(0)).append(char(0)).append(content.left(65536));
        host()->sendBinaryMessage(first);
        host()->sendBinaryMessage(udp::encodeFileFinish(9));
        // The finish ack is built from the start ack's bytes after offset 5, the id bytes the
        // chunk acks carry too.
        QVERIFY(waitFor([this] { return m_frames.contains(udp::encodeFileFinishAck(udp::encodeFileStartAck(9).mid(5))); }));
        // The start ack is the very first reply, ahead of any chunk ack.
        QCOMPARE(m_frames.first(), udp::encodeFileStartAck(9));
        // Exactly one ack for index 2, although the chunks arrived out of order.
        QCOMPARE(m_frames.count(udp::encodeChunkAck(udp::encodeFileStartAck(9).mid(5), QByteArray::fromHex("00000002"))), 1);
        QFile stored(m_sandbox->path(QStringLiteral("Pixel/DCIM/a.jpg")));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
        QCOMPARE(m_events.last().status, TransferStatus::completed);
        QVERIFY(m_knownKeys.contains(digest));
        // The temporary file used while receiving is gone once the file is stored.
        QVERIFY(QDir(RelayTunnelService::tempFolder(m_sandbox->root())).isEmpty());
    }

    void damagedFileIsRefused()
    {
        startTunnel();
        QVERIFY(waitFor([this] { return m_tunnel->isConnected() && host(); }));
        const QByteArray content = bytesOf(3000, 5);
        host()->sendBinaryMessage(udp::encodeFileStart(startJson(4, {{QStringLiteral("fileSize"), content.size()},
                                                                     {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))}})));
        host()->sendBinaryMessage(udp::encodeChunk(4, 0, content));
        host()->sendBinaryMessage(udp::encodeFileFinish(4));
        QVERIFY(waitFor([this] { return !m_events.isEmpty() && m_events.last().status == TransferStatus::failed; }));
        // Collects every reply to the frames above, so the absence of a finish ack is checked only
        // after all of them have arrived.
        const QList<QByteArray> replies = framesUpToPong();
        QVERIFY(!replies.contains(udp::encodeFileFinishAck(udp::encodeFileStartAck(4).mid(5))));
        QVERIFY(!QFile::exists(m_sandbox->path(QStringLiteral("Pixel/DCIM/a.jpg"))));
    }

    void progressCarriesSpeedOnceMeasured()
    {
        startTunnel();
        QVERIFY(waitFor([this] { return m_tunnel->isConnected() && host(); }));
        // No fileSize here; the transfer is described only by 3 chunks of 1000 bytes.
        host()->sendBinaryMessage(udp::encodeFileStart(startJson(5, {{QStringLiteral("totalChunks"), 3}, {QStringLiteral("chunkSize"), 1000}})));
        host()->sendBinaryMessage(udp::encodeChunk(5, 0, bytesOf(1000, 1)));
        QVERIFY(waitFor([this] { return m_events.size() >= 2; }));
        // A pause between chunks, so the tunnel has elapsed time to measure a speed from.
        QTest::qWait(400);
        host()->sendBinaryMessage(udp::encodeChunk(5, 1, bytesOf(1000, 2)));
        QVERIFY(waitFor([this] { return m_events.size() >= 3; }));
        // Event 0 comes with the start at zero progress, event 1 after the first chunk has no
        // speed yet, and event 2 after the pause carries a positive one.
        QCOMPARE(m_events[0].progress, 0.0);
        QVERIFY(!m_events[1].bytesPerSecond);
        QVERIFY(m_events[2].bytesPerSecond && *m_events[2].bytesPerSecond > 0);
    }

    void repeatedStartReplacesTheTemporaryFile()
    {
        startTunnel();
        QVERIFY(waitFor([this] { return m_tunnel->isConnected() && host(); }));
        // Same id 7 started twice; the second start names b.jpg.
        host()->sendBinaryMessage(udp::encodeFileStart(startJson(7)));
        host()->sendBinaryMessage(udp::encodeChunk(7, 0, bytesOf(100, 1)));
        host()->sendBinaryMessage(udp::encodeFileStart(startJson(7, {{QStringLiteral("fileName"), QStringLiteral("b.jpg")}})));
        // Start-ack bytes after offset 5, used as the id part of the other acks.
        const QByteArray idBytes = udp::encodeFileStartAck(7).mid(5);
        // One reply per frame in order: start ack, the ack for chunk 0 with its index as four zero
        // bytes, then the start ack again.
        QCOMPARE(framesUpToPong(), (QList<QByteArray>{udp::encodeFileStartAck(7), udp::encodeChunkAck(idBytes, QByteArray(4, '\0')),
                                                     udp::encodeFileStartAck(7)}));
        const QDir temp(RelayTunnelService::tempFolder(m_sandbox->root()));
        // Only the second start's temporary file remains; the first one, with its 100 bytes, was
        // removed.
        QCOMPARE(temp.entryList(QDir::Files), QStringList{QStringLiteral("transfer_7_b.jpg.tmp")});
        // stop empties the temporary folder even with a transfer still open.
        m_tunnel->stop();
        QVERIFY(temp.isEmpty());
    }

    void reconnectsAfterLossButNotAfterStop()
    {
        startTunnel();
        QVERIFY(waitFor([this] { return m_tunnel->isConnected() && host(); }));
        // A close from the cloud side counts as a loss, which is expected to bring a second
        // connection.
        host()->close();
        QVERIFY(waitFor([this] { return m_hosts.size() == 2 && m_tunnel->isConnected(); }));
        m_tunnel->stop();
        QVERIFY(waitFor([this] { return host()->state() != QAbstractSocket::ConnectedState; }));
        // A wait longer than the short periods startTunnel sets, during which no third connection
        // may arrive.
        QTest::qWait(600);
        QCOMPARE(m_hosts.size(), 2);
    }
};

// Test main with a QCoreApplication and no GUI; the .moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestRelayTunnelService)
#include "tst_RelayTunnelService.moc"
