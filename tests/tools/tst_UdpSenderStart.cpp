// What norvale-send announces in a FileStart, and how it reads its --udp target.
#include "UdpFileStart.h"
#include "UdpTarget.h"
#include "services/transport/UdpProtocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace nv::send;

class tst_UdpSenderStart : public QObject
{
    Q_OBJECT

private slots:
    void countsChunks_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<qint64>("count"); // -1: does not fit the 32-bit index
        // A zero-byte file needs zero chunks, not one empty chunk.
        QTest::newRow("empty") << qint64(0) << 1200 << qint64(0);
        QTest::newRow("one byte") << qint64(1) << 1200 << qint64(1);
        QTest::newRow("exactly one chunk") << qint64(1200) << 1200 << qint64(1);
        // The count rounds up: 1201 bytes at 1200 per chunk need 2 chunks.
        QTest::newRow("one byte more") << qint64(1201) << 1200 << qint64(2);
        // 0xFFFFFFFF one-byte chunks is the largest count a quint32 can hold.
        QTest::newRow("largest index") << qint64(0xFFFFFFFFLL) << 1 << qint64(0xFFFFFFFFLL);
        // 2^32 chunks do not fit the 32-bit index, so the result is nullopt.
        QTest::newRow("one chunk too many") << qint64(0x100000000LL) << 1 << qint64(-1);
        // A chunk size of 0 is rejected with nullopt rather than divided by.
        QTest::newRow("bad chunk size") << qint64(10) << 0 << qint64(-1);
    }

    void countsChunks()
    {
        QFETCH(qint64, size);
        QFETCH(int, chunkSize);
        QFETCH(qint64, count);
        const std::optional<quint32> chunks = chunkCount(size, chunkSize);
        // nullopt is mapped to -1 so that it can be compared with the count column.
        QCOMPARE(chunks ? qint64(*chunks) : qint64(-1), count);
    }

    // The receiver's decoder reads back every member with its type; the 63-bit id keeps all its digits.
    void announcesTheFile()
    {
        UdpFileInfo info;
        info.token = QStringLiteral("norvale_vault_1700000000000_123456");
        // This id is above 2^53, so a JSON double would lose its low digits. The exact toInteger
        // comparison below catches that.
        info.transferId = 0x7FFFFFFFFFFFFFF1LL;
        info.device = QStringLiteral("Pixel 7");
        info.folder = QStringLiteral("Camera");
        info.fileName = QStringLiteral("Ảnh đẹp.jpg");
        // 5,000,000,001 is beyond 32 bits, so fileSize and totalChunks must be carried as 64-bit
        // values.
        info.fileSize = 5'000'000'001;
        info.chunkSize = 1200;
        info.sha256Hex = QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        info.modifiedMs = 1700000000123;

        // The JSON goes through encodeFileStart and back through decodeDatagram, the same decoding
        // the receiver uses.
        const std::optional<nv::udp::Message> message = nv::udp::decodeDatagram(nv::udp::encodeFileStart(fileStartJson(info)));
        QVERIFY(message);
        QCOMPARE(message->type, nv::udp::MessageType::FileStart);
        const QJsonObject json = QJsonDocument::fromJson(message->body.toByteArray()).object();
        // Exactly ten members: nothing extra beyond those checked below.
        QCOMPARE(json.size(), 10);
        QCOMPARE(json.value(QLatin1String("vaultToken")).toString(), info.token);
        QCOMPARE(json.value(QLatin1String("transferId")).toInteger(), info.transferId);
        QCOMPARE(json.value(QLatin1String("deviceName")).toString(), info.device);
        QCOMPARE(json.value(QLatin1String("folderName")).toString(), info.folder);
        QCOMPARE(json.value(QLatin1String("fileName")).toString(), info.fileName);
        QCOMPARE(json.value(QLatin1String("fileSize")).toInteger(), info.fileSize);
        // 5,000,000,001 / 1200 is 4,166,666.67, which rounds up to 4,166,667 chunks.
        QCOMPARE(json.value(QLatin1String("totalChunks")).toInteger(), qint64(4'166'667));
        QCOMPARE(json.value(QLatin1String("chunkSize")).toInteger(), 1200);
        QCOMPARE(json.value(QLatin1String("sha256")).toString(), QString::fromLatin1(info.sha256Hex));
        QCOMPARE(json.value(QLatin1String("timestamp")).toInteger(), info.modifiedMs);
    }

    void transferIdsArePositiveAndDiffer()
    {
        QSet<qint64> ids;
        for (int i = 0; i < 1000; ++i) {
            const qint64 id = newTransferId();
            // Every id must be positive. The set then has to end with 1000 entries, so no two of
            // the 1000 draws repeat.
            QVERIFY(id > 0);
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 1000);
    }

    void parsesTargets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: rejected
        QTest::addColumn<int>("port");
        QTest::newRow("address") << "192.168.1.20:8765" << "192.168.1.20" << 8765;
        QTest::newRow("name") << "nas.local:9000" << "nas.local" << 9000;
        // Brackets mark an IPv6 host and are removed from the parsed host.
        QTest::newRow("bracketed IPv6") << "[::1]:8765" << "::1" << 8765;
        // Without brackets, the last colon cannot be told apart from the address's own colons, so
        // the text is rejected.
        QTest::newRow("bare IPv6 is ambiguous") << "::1:8765" << "" << 0;
        QTest::newRow("no port") << "127.0.0.1" << "" << 0;
        QTest::newRow("empty port") << "127.0.0.1:" << "" << 0;
        QTest::newRow("no host") << ":8765" << "" << 0;
        // Only ports 1 to 65535 are accepted; 0 and 65536 are both rejected.
        QTest::newRow("port zero") << "127.0.0.1:0" << "" << 0;
        QTest::newRow("port too large") << "127.0.0.1:65536" << "" << 0;
        QTest::newRow("port not a number") << "127.0.0.1:http" << "" << 0;
    }

    void parsesTargets()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<UdpTarget> target = parseUdpTarget(text);
        // An empty host column means the row expects the target to be rejected.
        QCOMPARE(target.has_value(), !host.isEmpty());
        if (target) {
            QCOMPARE(target->host, host);
            QCOMPARE(int(target->port), port);
        }
    }
};

QTEST_GUILESS_MAIN(tst_UdpSenderStart)
#include "tst_UdpSenderStart.moc"
