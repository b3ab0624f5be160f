/*
 * Checks that a file sent through the cloud relay lands byte-identical in the headless desktop's
 * backup folder. initTestCase starts the cloud, reads the stored pairing token, starts the desktop
 * pointed at the cloud and waits until its tunnel reports a connection. The single test then plays
 * a phone over a client WebSocket: FileStart, four Chunk frames and FileFinish, each awaited
 * through its replies. The sandbox, processes and token are shared for the whole case, and
 * cleanupTestCase stops the desktop before the cloud.
 */
#include "services/transport/UdpProtocol.h"
#include "support/CloudProcess.h"
#include "support/HeadlessProcess.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace nv;
using namespace nv::test;

// The headless desktop and norvale-cloud on 127.0.0.1, and a phone played by a WebSocket speaking the frames.
class TestRelayEndToEnd : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    CloudProcess m_cloud;
    std::unique_ptr<HeadlessProcess> m_desktop;
    QString m_token;
    QString m_backup;

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        QVERIFY(m_cloud.start());
        // The token is read before the desktop starts, so the same stored token opens the tunnel
        // and the phone's connection.
        m_token = pairingToken(m_sandbox->environment());
        QVERIFY(m_token.startsWith(QLatin1String("norvale_vault_")));
        m_desktop = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_desktop->start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--backup-dir"), m_backup,
                                  QStringLiteral("--cloud"), m_cloud.url()}));
        QVERIFY2(waitFor([this] { return m_desktop->output().contains(QStringLiteral("[RelayTunnel] Connected")); }, 30000),
                 qPrintable(m_desktop->output()));
        QVERIFY2(!m_desktop->output().contains(m_token), "the token must never be logged");
    }
    void cleanupTestCase()
    {
        // The desktop is stopped first, so the cloud is still up while the desktop's tunnel
        // closes.
        m_desktop.reset();
        m_cloud.stop();
    }

    void fileThroughTheRelayLandsByteIdentical()
    {
        // 3 × 65536 + 777 = 197,385 bytes. That makes four chunks: three of 65,536 bytes and a
        // last one of 777, which matches totalChunks 4 below.
        const QByteArray content = randomBytes(3 * 65536 + 777, 7);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());

        QWebSocket phone;
        QList<QByteArray> replies;
        connect(&phone, &QWebSocket::binaryMessageReceived, this, [&](const QByteArray &frame) { replies.append(frame); });
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("role"), QStringLiteral("client"));
        query.addQueryItem(QStringLiteral("vaultToken"), m_token);
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/api/relay").arg(m_cloud.port()));
        url.setQuery(query);
        phone.open(url);
        QVERIFY(waitFor([&] { return phone.state() == QAbstractSocket::ConnectedState; }, 15000));

        const qint64 id = 777001;
        const QJsonObject start{{QStringLiteral("vaultToken"), m_token}, {QStringLiteral("transferId"), id},
                                {QStringLiteral("deviceName"), QStringLiteral("Far Phone")}, {QStringLiteral("folderName"), QStringLiteral("Camera")},
                                {QStringLiteral("fileName"), QStringLiteral("relay.bin")}, {QStringLiteral("fileSize"), content.size()},
                                {QStringLiteral("totalChunks"), 4}, {QStringLiteral("sha256"), digest}};
        phone.sendBinaryMessage(udp::encodeFileStart(start));
        QVERIFY(waitFor([&] { return replies.contains(udp::encodeFileStartAck(id)); }, 15000));
        // 64 KiB chunks, the default on this path: length 0 says "the rest of the frame".
        for (quint32 index = 0; index < 4; ++index) {
            // Only the first 17 bytes of an encoded chunk are kept: magic, type, the 8 id bytes
            // and the 4 index bytes. Two zero bytes then form the length field. For index 3,
            // mid(196608, 65536) yields the last 777 bytes.
            QByteArray frame = udp::encodeChunk(id, index, {}).left(17);
            frame.append(char(0)).append(char(0)).append(content.mid(qsizetype(index) * 65536, 65536));
            phone.sendBinaryMessage(frame);
        }
        // Five replies are awaited, one for FileStart and one per chunk, before FileFinish is
        // sent.
        QVERIFY(waitFor([&] { return replies.size() >= 5; }, 30000));
        phone.sendBinaryMessage(udp::encodeFileFinish(id));
        // mid(5) drops the 5-byte header (magic and type) of the FileStart acknowledgement,
        // leaving the transfer id bytes the FileFinish acknowledgement is built from.
        QVERIFY(waitFor([&] { return replies.contains(udp::encodeFileFinishAck(udp::encodeFileStartAck(id).mid(5))); }, 30000));

        // The stored path is made from the deviceName and folderName sent in FileStart.
        QFile stored(m_backup + QStringLiteral("/Far Phone/Camera/relay.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
    }
};

QTEST_GUILESS_MAIN(TestRelayEndToEnd)
#include "tst_RelayEndToEnd.moc"
