// Chunk frames of norvale-send's relay mode, read back the way the PC's relay end reads them.
#include "RelayChunkFrame.h"
#include "services/transport/RelayFrameRules.h"
#include "services/transport/UdpProtocol.h"

#include <QTest>
#include <QtEndian>

// Each data row gives the payload size and the value the frame's 16-bit length field must hold for
// it.
class tst_RelayChunkFrame : public QObject
{
    Q_OBJECT

private slots:
    void carriesThePayloadTheReceiverReads_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("declared");
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("short last chunk") << 777 << 777;
        QTest::newRow("largest the field can say") << 65535 << 65535;
        // 65536 does not fit in 16 bits and wraps to 0 in the length field. chunkPayload must
        // still return all 65536 bytes, so the reader must not take that 0 as an empty payload.
        QTest::newRow("a full 64 KiB chunk says 0") << 65536 << 0;
    }

    void carriesThePayloadTheReceiverReads()
    {
        QFETCH(int, size);
        QFETCH(int, declared);
        QByteArray payload(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            payload[i] = char(i * 7 + 3);
        // Every byte of the id and of the index differs, so a wrong byte order or offset shows up
        // in the reads below.
        const qint64 id = 0x0102030405060708;
        const quint32 index = 0xA0B0C0D0;
        const QByteArray frame = nv::send::encodeRelayChunk(id, index, payload);

        // The header is 19 bytes: a 5-byte tag, an 8-byte id at offset 5, a 4-byte index at 13 and
        // a 2-byte length at 17. For example, 777 payload bytes make a frame of 796 bytes.
        QCOMPARE(frame.size(), 19 + size);
        QVERIFY(frame.startsWith("NRVL\x05"));
        QCOMPARE(qFromBigEndian<qint64>(frame.constData() + 5), id);
        QCOMPARE(qFromBigEndian<quint32>(frame.constData() + 13), index);
        QCOMPARE(int(qFromBigEndian<quint16>(frame.constData() + 17)), declared);
        QCOMPARE(nv::relay::chunkPayload(frame).toByteArray(), payload);
        // The UDP encoding agrees wherever the length fits its field.
        if (size <= nv::udp::kMaxChunkPayload)
            QCOMPARE(frame, nv::udp::encodeChunk(id, index, payload));
    }

    // An empty payload yields no frame at all, not a 19-byte header that declares length 0.
    void noFrameForAnEmptyPayload() { QVERIFY(nv::send::encodeRelayChunk(1, 0, {}).isEmpty()); }
};

QTEST_GUILESS_MAIN(tst_RelayChunkFrame)
#include "tst_RelayChunkFrame.moc"
