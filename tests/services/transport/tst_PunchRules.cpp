/*
 * Tests three transport helpers. punchTargetPorts lists the peer port and its neighbours to try,
 * and portSetText formats a port list for logs. parsePunchStatus reads a JSON status body and
 * gives an ip and port only when the body says the punch is active. The rows fix the port bounds,
 * the order of the neighbours and each reason to reject a body.
 */
#include "services/transport/PunchRules.h"

#include <QTest>

using namespace nv;

// Declares QList<int> as a metatype so it can serve as a test-data column.
Q_DECLARE_METATYPE(QList<int>)

class TestPunchRules : public QObject
{
    Q_OBJECT
private slots:
    void targetPorts_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QList<int>>("expected");
        // The order is the port itself, one below, one above, then two above.
        QTest::newRow("typical") << 40000 << QList<int>{40000, 39999, 40001, 40002};
        // 1023 lies below 1024, so it is dropped and only three ports remain.
        QTest::newRow("1024 keeps no lower neighbour") << 1024 << QList<int>{1024, 1025, 1026};
        QTest::newRow("1025") << 1025 << QList<int>{1025, 1024, 1026, 1027};
        // 65535, two above, does not appear; per these rows, neighbours stop at 65534 and 65535 is
        // tried only as the given port itself.
        QTest::newRow("65533") << 65533 << QList<int>{65533, 65532, 65534};
        QTest::newRow("65534") << 65534 << QList<int>{65534, 65533};
        QTest::newRow("65535") << 65535 << QList<int>{65535, 65534};
    }
    void targetPorts()
    {
        QFETCH(int, port);
        QFETCH(QList<int>, expected);
        QCOMPARE(punchTargetPorts(port), expected);
    }

    // Ports are joined with a comma and a space inside braces.
    void portSetLogText() { QCOMPARE(portSetText({1024, 1025, 1026}), QStringLiteral("{1024, 1025, 1026}")); }

    void punchStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("ip");   // "" means no burst
        QTest::addColumn<int>("port");
        QTest::newRow("active") << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7","clientUdpPort":40000})") << "198.51.100.7" << 40000;
        // A missing port falls back to 8765.
        QTest::newRow("port absent") << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7"})") << "198.51.100.7" << 8765;
        // A fractional port is truncated, so 4000.9 gives 4000.
        QTest::newRow("real port truncated") << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7","clientUdpPort":4000.9})") << "198.51.100.7" << 4000;
        QTest::newRow("inactive") << QByteArray(R"({"active":false,"clientPublicIp":"198.51.100.7"})") << "" << 0;
        // active must be a JSON boolean; the text "true" does not count.
        QTest::newRow("active as text") << QByteArray(R"({"active":"true","clientPublicIp":"198.51.100.7"})") << "" << 0;
        QTest::newRow("empty ip") << QByteArray(R"({"active":true,"clientPublicIp":""})") << "" << 0;
        QTest::newRow("ip absent") << QByteArray(R"({"active":true,"clientUdpPort":40000})") << "" << 0;
        // Ports outside 1 to 65535 reject the whole body.
        QTest::newRow("port 0") << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7","clientUdpPort":0})") << "" << 0;
        QTest::newRow("port 65536") << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7","clientUdpPort":65536})") << "" << 0;
        QTest::newRow("port as text") << QByteArray(R"({"active":true,"clientPublicIp":"198.51.100.7","clientUdpPort":"40000"})") << "" << 0;
        // The top level must be a JSON object.
        QTest::newRow("array") << QByteArray(R"([true])") << "" << 0;
        QTest::newRow("not json") << QByteArray("<html>") << "" << 0;
    }
    void punchStatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, ip);
        QFETCH(int, port);
        const auto request = parsePunchStatus(body);
        // A rejected body compares as an empty ip and port 0.
        QCOMPARE(request ? request->ip : QString(), ip);
        QCOMPARE(request ? request->port : 0, port);
    }
};

QTEST_GUILESS_MAIN(TestPunchRules)
#include "tst_PunchRules.moc"
