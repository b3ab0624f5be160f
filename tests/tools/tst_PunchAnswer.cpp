// The cloud's answer to a phone's punch request, as norvale-send's punch mode reads it.
#include "PunchAnswer.h"

#include <QTest>

using nv::send::PunchAnswer;

// Feeds raw punch-answer bodies to parsePunchAnswer and checks either the host fields it extracts
// or the reason it gives for refusing them.
class tst_PunchAnswer : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a body, whether it is usable, the expected host address and ports with
    // activeMs, or else a substring of the failure reason.
    void readsTheHost_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("udpPort");
        QTest::addColumn<int>("wanPort");
        QTest::addColumn<int>("activeMs");
        QTest::addColumn<QString>("error");

        const QByteArray host = R"("host":{"deviceName":"pc","publicIp":"203.0.113.7","wanAddress":"203.0.113.7:8765","wanPort":8765,"udpPort":40123})";
        QTest::newRow("full answer") << QByteArray(R"({"status":"ok","clientPublicIp":"198.51.100.4","clientUdpPort":5000,"activeMs":20000,)" + host + "}")
                                     << true << "203.0.113.7" << 40123 << 8765 << 20000 << "";
        QTest::newRow("IPv6 host") << QByteArray(R"({"status":"ok","activeMs":20000,"host":{"publicIp":"2001:db8::1","udpPort":9,"wanPort":80}})")
                                   << true << "2001:db8::1" << 9 << 80 << 20000 << "";
        // With no activeMs field the window defaults to 20000 ms.
        QTest::newRow("no activeMs: 20 s") << QByteArray(R"({"status":"ok",)" + host + "}") << true << "203.0.113.7" << 40123 << 8765 << 20000 << "";
        // An oversized activeMs is capped at 60000 ms.
        QTest::newRow("activeMs held to 60 s") << QByteArray(R"({"status":"ok","activeMs":9999999,)" + host + "}") << true << "203.0.113.7"
                                               << 40123 << 8765 << 60000 << "";
        // A missing wanPort reads as 0, which the row name ties to skipping the HTTP check.
        QTest::newRow("no wanPort: no HTTP check") << QByteArray(R"({"status":"ok","host":{"publicIp":"127.0.0.1","udpPort":5}})") << true
                                                   << "127.0.0.1" << 5 << 0 << 20000 << "";
        // A null host means no PC has announced, even though the status is ok.
        QTest::newRow("no PC announced") << QByteArray(R"({"status":"ok","activeMs":20000,"host":null})") << false << "" << 0 << 0 << 0
                                         << "no PC has announced";
        // Error bodies carry no status field and are refused as not being a punch answer.
        QTest::newRow("error answer") << QByteArray(R"({"error":"udpPort must be a port number"})") << false << "" << 0 << 0 << 0
                                      << "not a punch answer";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << "" << 0 << 0 << 0 << "not a punch answer";
        // A host name is refused rather than resolved; only literal IP addresses count.
        QTest::newRow("host name, not an address") << QByteArray(R"({"status":"ok","host":{"publicIp":"pc.example","udpPort":5}})") << false
                                                   << "" << 0 << 0 << 0 << "not an IP address";
        // Port 0 is refused, as are 65536 and 80.5 below: the UDP port must be a whole number from
        // 1 to 65535.
        QTest::newRow("UDP port 0") << QByteArray(R"({"status":"ok","host":{"publicIp":"127.0.0.1","udpPort":0}})") << false << "" << 0 << 0
                                    << 0 << "no usable UDP port";
        QTest::newRow("UDP port beyond 65535") << QByteArray(R"({"status":"ok","host":{"publicIp":"127.0.0.1","udpPort":65536}})") << false
                                               << "" << 0 << 0 << 0 << "no usable UDP port";
        QTest::newRow("UDP port not whole") << QByteArray(R"({"status":"ok","host":{"publicIp":"127.0.0.1","udpPort":80.5}})") << false << ""
                                            << 0 << 0 << 0 << "no usable UDP port";
    }

    void readsTheHost()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, usable);
        QFETCH(QString, address);
        QFETCH(int, udpPort);
        QFETCH(int, wanPort);
        QFETCH(int, activeMs);
        QFETCH(QString, error);
        QString why;
        // why is filled only when no answer is returned.
        const std::optional<PunchAnswer> answer = nv::send::parsePunchAnswer(body, &why);
        QCOMPARE(answer.has_value(), usable);
        if (!usable) {
            // Substring match, so the reason may carry more detail than the expected text.
            QVERIFY2(why.contains(error), qPrintable(why));
            return;
        }
        // Compared as QHostAddress values, so different text spellings of the same address still
        // match.
        QCOMPARE(answer->hostAddress, QHostAddress(address));
        QCOMPARE(int(answer->udpPort), udpPort);
        QCOMPARE(int(answer->wanPort), wanPort);
        QCOMPARE(answer->activeMs, activeMs);
    }
};

QTEST_GUILESS_MAIN(tst_PunchAnswer)
#include "tst_PunchAnswer.moc"
