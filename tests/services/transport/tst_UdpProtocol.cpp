/*
 * Pins the datagram format of the UDP transfer protocol byte for byte. Each binary message is a
 * four-byte magic and a type byte, followed by fixed-width big-endian fields and, for chunks, a
 * two-byte length and the payload; punch probes and acks are plain text. Encoders are checked
 * against hex, and the decoder against field values and against truncated or unknown shapes. Two
 * cheap classifiers are checked against STUN answers and punch probes.
 */
#include "services/transport/UdpProtocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace nv::udp;

namespace {
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
}

class TestUdpProtocol : public QObject
{
    Q_OBJECT
private slots:
    void encodesByteForByte_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ping") << encodePing() << hex("4e52564c01");
        QTest::newRow("pong") << encodePong() << hex("4e52564c02");
        // The 8-byte id follows the 5-byte prefix in big-endian order, so 42 shows up as 2a in the
        // last byte.
        QTest::newRow("start ack 42") << encodeFileStartAck(42) << hex("4e52564c04000000000000002a");
        // Negative ids are written as two's complement, so -2 gives seven ff bytes followed by fe.
        QTest::newRow("start ack negative") << encodeFileStartAck(-2) << hex("4e52564c04fffffffffffffffe");
        // Traced from the inputs: the prefix, the id 0102030405060708, the index a0b0c0d0, the
        // length 0003, then the three payload bytes.
        QTest::newRow("chunk") << encodeChunk(0x0102030405060708, 0xA0B0C0D0, "xyz") << hex("4e52564c050102030405060708a0b0c0d0000378797a");
        // An empty payload still carries its zero length, which makes 19 bytes the smallest chunk.
        QTest::newRow("empty chunk") << encodeChunk(1, 0, {}) << hex("4e52564c050000000000000001000000000000");
        // The ack echoes the caller's raw 8 id bytes and 4 index bytes without reinterpreting
        // them.
        QTest::newRow("chunk ack echoes") << encodeChunkAck(hex("ffeeddccbbaa9988"), hex("01020304")) << hex("4e52564c06ffeeddccbbaa998801020304");
        QTest::newRow("finish") << encodeFileFinish(7) << hex("4e52564c070000000000000007");
        QTest::newRow("finish ack echoes") << encodeFileFinishAck(hex("0000000000000007")) << hex("4e52564c080000000000000007");
        // A payload over kMaxChunkPayload yields an empty array rather than a truncated chunk.
        QTest::newRow("overlong chunk refused") << encodeChunk(1, 0, QByteArray(kMaxChunkPayload + 1, 'a')) << QByteArray();
        QTest::newRow("punch probe") << encodePunchProbe(u"tok") << QByteArray("NRVL_PUNCH:tok");
        QTest::newRow("punch ack") << encodePunchAck(u"tok") << QByteArray("NRVL_PUNCH_ACK:tok");
    }
    void encodesByteForByte()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        // Comparing hex forms makes a mismatch print readable digits.
        QCOMPARE(encoded.toHex(), expected.toHex());
    }

    void fileStartCarriesJson()
    {
        // A non-ASCII file name checks that the JSON body survives encoding and decoding
        // unchanged.
        const QJsonObject json{{QStringLiteral("transferId"), 42}, {QStringLiteral("fileName"), QStringLiteral("ả.jpg")}};
        const QByteArray bytes = encodeFileStart(json);
        const auto message = decodeDatagram(bytes);
        QVERIFY(message);
        QCOMPARE(message->type, MessageType::FileStart);
        QCOMPARE(QJsonDocument::fromJson(message->body.toByteArray()).object(), json);
    }

    void decodesFields_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("transferId");
        QTest::addColumn<quint32>("chunkIndex");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ping") << hex("4e52564c01") << 1 << qint64(0) << 0u << QByteArray();
        // Bytes after a complete message are ignored.
        QTest::newRow("ping with trailing bytes") << hex("4e52564c01ffff") << 1 << qint64(0) << 0u << QByteArray();
        QTest::newRow("start ack 42") << hex("4e52564c04000000000000002a") << 4 << qint64(42) << 0u << QByteArray();
        QTest::newRow("chunk") << encodeChunk(-5, 3, "abc") << 5 << qint64(-5) << 3u << QByteArray("abc");
        // The declared length, not the datagram size, bounds the payload, so the appended junk is
        // left out.
        QTest::newRow("chunk shorter than the datagram") << encodeChunk(9, 1, "ab") + "junk" << 5 << qint64(9) << 1u << QByteArray("ab");
        QTest::newRow("chunk of 19 bytes, empty payload") << encodeChunk(9, 4, {}) << 5 << qint64(9) << 4u << QByteArray();
        QTest::newRow("chunk ack") << hex("4e52564c06000000000000000100000003") << 6 << qint64(1) << 3u << QByteArray();
        // A finish is 13 bytes, the prefix plus the 8-byte id; the largest positive id
        // round-trips.
        QTest::newRow("finish 13 bytes") << encodeFileFinish(0x7fffffffffffffff) << 7 << qint64(0x7fffffffffffffff) << 0u << QByteArray();
        QTest::newRow("finish ack") << hex("4e52564c08000000000000000c") << 8 << qint64(12) << 0u << QByteArray();
    }
    void decodesFields()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, type);
        const auto message = decodeDatagram(datagram);
        QVERIFY(message);
        QCOMPARE(int(message->type), type);
        // QTEST compares each field against the current row's column of the same name.
        QTEST(message->transferId, "transferId");
        QTEST(message->chunkIndex, "chunkIndex");
        QTEST(message->body.toByteArray(), "body");
    }

    void keepsTheRawIdAndIndexBytes()
    {
        const QByteArray chunk = encodeChunk(0x0102030405060708, 0x0A0B0C0D, "p");
        const auto message = decodeDatagram(chunk);
        QVERIFY(message);
        // The decoder keeps the raw id and index slices, so an ack can repeat them exactly, as the
        // last comparison shows.
        QCOMPARE(message->idBytes.toByteArray(), hex("0102030405060708"));
        QCOMPARE(message->indexBytes.toByteArray(), hex("0a0b0c0d"));
        QCOMPARE(encodeChunkAck(message->idBytes, message->indexBytes), hex("4e52564c0601020304050607080a0b0c0d"));
    }

    void rejectsMalformed_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("magic only") << QByteArray("NRVL");
        QTest::newRow("wrong magic") << hex("4e52564d01");
        QTest::newRow("lower-case magic") << QByteArray("nrvl\x01");
        // Unknown type bytes are refused even when the magic is right.
        QTest::newRow("type 0") << hex("4e52564c00");
        QTest::newRow("type 9") << hex("4e52564c09");
        // Each truncation row is one byte below its type's minimum: 19 for a chunk, 13 for a
        // finish or start ack, 17 for a chunk ack.
        QTest::newRow("chunk of 18 bytes") << encodeChunk(1, 2, {}).left(18);
        QTest::newRow("finish of 12 bytes") << encodeFileFinish(1).left(12);
        QTest::newRow("start ack of 12 bytes") << encodeFileStartAck(1).left(12);
        QTest::newRow("chunk ack of 16 bytes") << encodeChunkAck(hex("0000000000000001"), hex("00000001")).left(16);
        // A four-byte payload needs 23 bytes; at 22 the last payload byte is missing.
        QTest::newRow("chunk payload runs past the end") << encodeChunk(1, 0, "abcd").left(22);
        QTest::newRow("chunk declares 65535, carries 1") << hex("4e52564c050000000000000001000000000fffff") + "x";
    }
    void rejectsMalformed()
    {
        QFETCH(QByteArray, datagram);
        QVERIFY(!decodeDatagram(datagram));
    }

    void recognisesStunAnswers_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("expected");
        // Only the 20-byte header shape matters: the success type, the magic cookie and any 12
        // transaction bytes.
        const QByteArray answer = hex("010100002112a442") + QByteArray(12, '\x07');
        QTest::newRow("bare answer") << answer << true;
        QTest::newRow("with attributes") << answer + hex("0020000800011234abcdef01") << true;
        QTest::newRow("19 bytes") << answer.left(19) << false;
        QTest::newRow("request type") << hex("000100002112a442") + QByteArray(12, 0) << false;
        QTest::newRow("other cookie") << hex("010100002112a443") + QByteArray(12, 0) << false;
        // A protocol chunk longer than 20 bytes must still not pass.
        QTest::newRow("protocol datagram") << encodeChunk(1, 1, "0123456789") << false;
    }
    void recognisesStunAnswers()
    {
        QFETCH(QByteArray, datagram);
        QTEST(isStunAnswerCandidate(datagram), "expected");
    }

    void recognisesPunchProbes_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exact") << QByteArray("NRVL_PUNCH:tok_1") << "tok_1" << true;
        // Surrounding whitespace, including CR and LF, is trimmed before the token is compared.
        QTest::newRow("padded token trimmed") << QByteArray("NRVL_PUNCH: tok_1\r\n") << "tok_1" << true;
        QTest::newRow("wrong token") << QByteArray("NRVL_PUNCH:tok_2") << "tok_1" << false;
        // A token that is only a prefix of the expected one is refused, because the match is on
        // the whole token.
        QTest::newRow("token prefix") << QByteArray("NRVL_PUNCH:tok") << "tok_1" << false;
        // The ack prefix does not count as the probe prefix, even though it starts the same way.
        QTest::newRow("ack is no probe") << QByteArray("NRVL_PUNCH_ACK:tok_1") << "tok_1" << false;
        QTest::newRow("malformed utf-8 after prefix") << QByteArray("NRVL_PUNCH:\xff\xfe") << "tok_1" << false;
        // The prefix must begin the datagram, so a leading invalid UTF-8 byte rules the datagram
        // out.
        QTest::newRow("malformed utf-8 before prefix") << QByteArray("\xc3NRVL_PUNCH:tok_1") << "tok_1" << false;
        // The datagram is shorter than the prefix, so the result is false even against an empty
        // token.
        QTest::newRow("too short") << QByteArray("NRVL_PUN") << "" << false;
    }
    void recognisesPunchProbes()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, token);
        QTEST(isPunchProbe(datagram, token), "expected");
    }
};

QTEST_GUILESS_MAIN(TestUdpProtocol)
#include "tst_UdpProtocol.moc"
