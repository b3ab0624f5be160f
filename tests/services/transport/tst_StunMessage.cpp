/*
 * Checks the STUN helpers against hand-built datagrams. A Binding success response is read for its
 * first usable IPv4 XOR-MAPPED-ADDRESS, and every other shape gives no result. A second test pins
 * the exact bytes of a Binding request built from an injected byte source.
 */
#include "services/transport/StunMessage.h"

#include <QTest>

using namespace nv;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Success response header (length field not checked by the reader) followed by the attribute bytes.
QByteArray answer(const char *attributesHex)
{
    // The header is the success type, the fixed magic cookie and a 12-byte transaction id, so
    // answer("") is exactly 20 bytes.
    return hex("01010000" "2112a442" "0102030405060708090a0b0c") + hex(attributesHex);
}

} // namespace

class TestStunMessage : public QObject
{
    Q_OBJECT
private slots:
    void readsTheFirstIpv4XorMappedAddress_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("expected");   // "" means no result
        // Under the XOR rule the port f523 XOR 2112 gives d431, which is 54321, and the address
        // ea12d547 XOR 2112a442 gives cb007105, which is 203.0.113.5.
        QTest::newRow("ipv4") << answer("00200008" "0001f523ea12d547") << QStringLiteral("203.0.113.5:54321");
        QTest::newRow("extremes") << answer("00200008" "0001deeddeed5bbd") << QStringLiteral("255.255.255.255:65535");
        QTest::newRow("trailing bytes after it") << answer("00200008" "00012c845e12a443" "ffff") << QStringLiteral("127.0.0.1:3478");
        // The 0x8022 attribute carries five bytes padded to eight, so the reader must round each
        // length up to a multiple of four before it reaches the next attribute.
        QTest::newRow("after an odd-length attribute, padding skipped")
            << answer("80220005" "6162636465000000" "00200008" "0001f523ea12d547") << QStringLiteral("203.0.113.5:54321");
        // The IPv6 value is 20 bytes: four of family and port, then a 16-byte address.
        QTest::newRow("ipv6 family skipped, ipv4 after it")
            << answer("00200014" "0002f52300000000000000000000000000000001" "00200008" "00012c845e12a443") << QStringLiteral("127.0.0.1:3478");
        QTest::newRow("first of two ipv4") << answer("00200008" "00012c845e12a443" "00200008" "0001f523ea12d547") << QStringLiteral("127.0.0.1:3478");
        QTest::newRow("value longer than 8 still read") << answer("0020000c" "0001f523ea12d54700000000") << QStringLiteral("203.0.113.5:54321");
        // 2112 XOR 2112 is zero, so the decoded port is 0; the attribute is passed over rather
        // than ending the search, as the next row shows.
        QTest::newRow("port 0 not taken") << answer("00200008" "00012112ea12d547") << QString();
        QTest::newRow("port 0 skipped, ipv4 after it")
            << answer("00200008" "00012112ea12d547" "00200008" "0001f523ea12d547") << QStringLiteral("203.0.113.5:54321");
        // The same port and address sent unmasked under type 0x0001 are ignored: only type 0x0020
        // counts.
        QTest::newRow("plain MAPPED-ADDRESS not taken") << answer("00010008" "0001d431cb007105") << QString();
        QTest::newRow("ipv6 only") << answer("00200014" "0002f52300000000000000000000000000000001") << QString();
        QTest::newRow("too short a value") << answer("00200007" "0001f523ea12d500") << QString();
        // The declared length 0x10 asks for 16 value bytes, but only 8 follow.
        QTest::newRow("attribute runs past the end") << answer("00200010" "0001f523ea12d547") << QString();
        QTest::newRow("header only") << answer("") << QString();
        QTest::newRow("three bytes of attribute") << answer("002000") << QString();
        // Here the length field is 12 and the transaction id is twelve 'x' bytes; only the
        // cookie's last byte differs from a valid answer.
        QTest::newRow("other cookie") << QByteArray(hex("0101000c2112a443") + QByteArray(12, 'x') + hex("00200008" "0001f523ea12d547")) << QString();
        QTest::newRow("error response") << QByteArray(hex("0111000c2112a442") + QByteArray(12, 'x') + hex("00200008" "0001f523ea12d547")) << QString();
        QTest::newRow("binding request") << QByteArray(hex("0001000c2112a442") + QByteArray(12, 'x') + hex("00200008" "0001f523ea12d547")) << QString();
        // One byte short of a full header.
        QTest::newRow("19 bytes") << hex("01010000" "2112a442" "0102030405060708090a0b") << QString();
        // A protocol datagram of similar size must not be taken for a STUN answer.
        QTest::newRow("transfer datagram") << QByteArray("NRVL\x05" "0123456789abcdefghijkl") << QString();
    }
    void readsTheFirstIpv4XorMappedAddress()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, expected);
        const auto result = stun::parseBindingAnswer(datagram);
        // A missing result is mapped to an empty string, so the no-result rows compare against
        // QString().
        QCOMPARE(result ? result->toString() : QString(), expected);
    }

    void requestLayout()
    {
        int calls = 0;
        // The lambda returns 0, 1, 2 and so on across successive calls, which makes the
        // transaction id reproducible.
        const QByteArray request = stun::bindingRequest([&calls] { return calls++; });
        QCOMPARE(request.toHex(), QByteArray("000100002112a442" "284e749ac0e60c32587ea4ca"));
        QCOMPARE(calls, 12);   // the clock read once per byte
        const QByteArray late = stun::bindingRequest([] { return 999; });
        // Only the 12 id bytes after the 8-byte header are compared for the constant source.
        QCOMPARE(late.mid(8).toHex(), QByteArray("0f34597ea3c8ed12375c81a6"));
        // The overload without a source still yields a full 20-byte request.
        QCOMPARE(stun::bindingRequest().size(), 20);
    }
};

QTEST_GUILESS_MAIN(TestStunMessage)
#include "tst_StunMessage.moc"
