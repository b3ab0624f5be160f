/*
 * Tests the relay frame helpers. chunkPayload takes the data bytes out of a chunk frame using the
 * two-byte length after a 17-byte head, and keepAliveOf sorts frames into a text ping, other short
 * text, or not a keep-alive. SpeedWindow turns byte counts and millisecond times into a smoothed
 * speed.
 */
#include "services/transport/RelayFrameRules.h"
#include "services/transport/UdpProtocol.h"

#include <QTest>

using namespace nv;

class TestRelayFrameRules : public QObject
{
    Q_OBJECT
private slots:
    void chunkPayload_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("payload");
        // The first 17 bytes of a real chunk frame are reused as the head, so the rows vary only
        // the length field and the bytes after it.
        const QByteArray head = udp::encodeChunk(7, 2, {}).left(17);   // up to the length field
        // The length field is big-endian: 00 03 gives 3, so only abc is taken.
        QTest::newRow("declared length") << QByteArray(head + QByteArray::fromHex("0003") + "abcdef") << QByteArray("abc");
        QTest::newRow("declared exactly the rest") << QByteArray(head + QByteArray::fromHex("0006") + "abcdef") << QByteArray("abcdef");
        // Length 0 and lengths past the end both take every byte that remains.
        QTest::newRow("length 0 takes the rest") << QByteArray(head + QByteArray::fromHex("0000") + "abcdef") << QByteArray("abcdef");
        QTest::newRow("length past the end takes the rest") << QByteArray(head + QByteArray::fromHex("ffff") + "abcdef") << QByteArray("abcdef");
        QTest::newRow("header only") << QByteArray(head + QByteArray::fromHex("0000")) << QByteArray();
    }
    void chunkPayload()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, payload);
        QCOMPARE(relay::chunkPayload(frame).toByteArray(), payload);
    }

    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("kind");
        // Only the exact ASCII text PING asks for a reply; PONG, another case, one byte or nothing
        // are Ignore, while a protocol ping or longer text is None.
        QTest::newRow("PING") << QByteArray("PING") << int(relay::KeepAlive::Ping);
        QTest::newRow("PONG") << QByteArray("PONG") << int(relay::KeepAlive::Ignore);
        QTest::newRow("ping lower case") << QByteArray("ping") << int(relay::KeepAlive::Ignore);
        QTest::newRow("one byte") << QByteArray("P") << int(relay::KeepAlive::Ignore);
        QTest::newRow("empty") << QByteArray() << int(relay::KeepAlive::Ignore);
        QTest::newRow("protocol Ping") << udp::encodePing() << int(relay::KeepAlive::None);
        QTest::newRow("PING and more") << QByteArray("PINGS") << int(relay::KeepAlive::None);
    }
    void keepAlive()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, kind);
        QCOMPARE(int(relay::keepAliveOf(frame)), kind);
    }

    void speedWindow()
    {
        // Window starting at 1000 ms with no bytes and no speed yet.
        relay::SpeedWindow window{1000, 0, 0.0};
        window.add(65536, 1100);
        QCOMPARE(window.speed, 0.0);   // under 350 ms: no measurement yet
        window.add(65536, 1500);       // 131072 bytes in 0.5 s
        // The first measurement is taken as it is, 131072 / 0.5 = 262144, not blended with the
        // starting zero.
        QCOMPARE(window.speed, 262144.0);
        // After a measurement the window restarts empty at the time of the last add.
        QCOMPARE(window.windowBytes, 0);
        QCOMPARE(window.windowStartMs, 1500);
        window.add(100000, 2500);      // 100000 B/s, smoothed
        // Blending gives 0.7 * 262144 + 0.3 * 100000 = 183500.8 + 30000 = 213500.8.
        QCOMPARE(window.speed, 0.7 * 262144.0 + 0.3 * 100000.0);
    }
};

QTEST_GUILESS_MAIN(TestRelayFrameRules)
#include "tst_RelayFrameRules.moc"
