// norvale-send --punch: the real norvale-cloud brokers a hole punch between the sender and the real headless
// program, which learnt its public UDP port from a local STUN server (coturn) and announced it.
#include "support/CloudProcess.h"
#include "support/HeadlessProcess.h"
#include "support/StunServer.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

using namespace nv::test;

namespace {

// A well-formed token that the running desktop never announced under, so the cloud has no PC to
// broker a punch towards.
const QString kWrongToken = QStringLiteral("norvale_vault_0000000000000_000000");

} // namespace

class tst_SendPunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        // Without coturn the whole test case is skipped, including cleanupTestCase's checks,
        // rather than failed.
        if (StunServer::program().isEmpty())
            QSKIP("turnserver (Debian's coturn) is not installed; scripts/install-deps installs it");
        QVERIFY(m_stun.start(m_sandbox->root()));
        QVERIFY(m_cloud.start());
        m_token = pairingToken(m_sandbox->environment());
        QVERIFY(m_token.startsWith(QLatin1String("norvale_vault_")));
        m_desktop = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_desktop->start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--backup-dir"), m_backup, QStringLiteral("--cloud"),
                                  m_cloud.url(), QStringLiteral("--stun"), QStringLiteral("127.0.0.1:%1").arg(m_stun.port())}));
        // The PC announces the port STUN saw for its receiver, so the cloud can tell a phone where to probe.
        m_udpPort = m_desktop->waitForUdpPort(30000);
        QVERIFY2(m_udpPort > 0, qPrintable(m_desktop->output()));
        // The closing parenthesis anchors the match. For example, port 5000 would not wrongly
        // match a line reading "UDP: 50001)".
        const QString announced = QStringLiteral("UDP: %1)").arg(m_udpPort);
        QVERIFY2(waitFor([&] { return m_desktop->output().contains(announced); }, 30000), qPrintable(m_desktop->output()));
    }

    void cleanupTestCase()
    {
        // The stop is checked only when the desktop got as far as reporting a port; after a skip
        // or a failed start it is not.
        if (m_desktop && m_desktop->port() > 0)
            QCOMPARE(m_desktop->stop(SIGTERM), 0);
        m_cloud.stop();
        m_stun.stop();
    }

    // Through the punched road: the sender's socket asked STUN for its public port, asked the cloud for a punch
    // under it, traded probes with the PC, and sent on the same socket.
    void sendsOverThePunchedRoad()
    {
        // The two files are 300,000 bytes and 3 × 1024 × 1024 + 11 = 3,145,739 bytes, so the
        // second spans many chunks and an odd tail.
        const QList<QPair<QString, QByteArray>> sources{
            {QStringLiteral("IMG_punched.jpg"), randomBytes(300000, 1)},
            {QStringLiteral("VID_punched.mp4"), randomBytes(3 * 1024 * 1024 + 11, 2)},
        };
        // The device name chooses the backup subfolder "Far Phone". The files sit in a folder
        // named Camera, the folder they are expected under in the backup.
        QStringList arguments = punchArguments(m_token) << QStringLiteral("--stun") << QStringLiteral("127.0.0.1:%1").arg(m_stun.port())
                                                        << QStringLiteral("--device") << QStringLiteral("Far Phone");
        for (const auto &[name, data] : sources) {
            const QString path = m_sandbox->path(QStringLiteral("phone/Camera/") + name);
            QVERIFY(writeFile(path, data));
            arguments << path;
        }
        QByteArray out, err;
        // The 180-second limit covers STUN, the cloud broker, the probe exchange and 3.4 MB over
        // UDP.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err, 180000), 0);
        // One "OK " line is expected per source file, and the token must appear in neither stream.
        QVERIFY2(countLines(out, "OK ") == sources.size(), (out + err).constData());
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");
        for (const auto &[name, data] : sources)
            QVERIFY2(readFile(m_backup + QStringLiteral("/Far Phone/Camera/") + name) == data, qPrintable(name));

        // The sender's stderr reports the public port STUN saw for its socket. That port is
        // captured to match against the desktop's log below.
        static const QRegularExpression stunLine(QStringLiteral("seen on public port (\\d+)"));
        const auto seen = stunLine.match(QString::fromUtf8(err));
        QVERIFY2(seen.hasMatch(), err.constData());
        const QString senderPort = seen.captured(1);
        // The sender must report reaching the exact UDP port the desktop announced through the
        // cloud.
        QVERIFY2(err.contains(QStringLiteral("punched through to 127.0.0.1:%1").arg(m_udpPort).toUtf8()), err.constData());
        // The PC answered the sender's probes, and, polling the cloud, sent its own burst to the port STUN saw.
        QVERIFY2(m_desktop->output().contains(QStringLiteral("Responded with 3 punch ACKs to 127.0.0.1:") + senderPort),
                 qPrintable(m_desktop->output()));
        // The burst comes from the desktop polling the cloud on its own schedule, so it is waited
        // for rather than checked at once.
        const QString burst = QStringLiteral("Sent UDP punch probe burst to 127.0.0.1 on ports {") + senderPort;
        QVERIFY2(waitFor([&] { return m_desktop->output().contains(burst); }, 30000), qPrintable(m_desktop->output()));
    }

    // Without --stun the socket's own port is its public one, as on a road without NAT.
    void pingsThroughThePunchedRoad()
    {
        QByteArray out, err;
        // No --stun is passed here, and exactly one "PONG " line must come back.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), punchArguments(m_token) << QStringLiteral("--ping"), m_sandbox->environment(),
                            &out, &err, 120000),
                 0);
        QVERIFY2(countLines(out, "PONG ") == 1, (out + err).constData());
    }

    // The cloud knows no PC under this token: nothing to punch towards.
    void failsWithoutAnAnnouncedPc()
    {
        const QString path = m_sandbox->path(QStringLiteral("phone/nobody/IMG_nobody.jpg"));
        QVERIFY(writeFile(path, randomBytes(1000, 3)));
        QByteArray out, err;
        // A run that reaches the cloud but fails ends with exit code 1, unlike the usage errors
        // below, which end with 2.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), punchArguments(kWrongToken) << path, m_sandbox->environment(), &out, &err,
                            120000),
                 1);
        // One "FAILED " line is expected for the single file, giving the reason that no PC has
        // announced itself.
        QVERIFY2(countLines(out, "FAILED ") == 1 && out.contains("no PC has announced itself"), out.constData());
        QVERIFY2(!out.contains(kWrongToken.toUtf8()) && !err.contains(kWrongToken.toUtf8()), "the token must never be printed");
    }

    void refusesBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // This URL only needs to parse, since every row must be refused with exit code 2.
        const QString cloud = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("not an http URL") << QStringList{QStringLiteral("--punch"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--token"),
                                                        QStringLiteral("t"), QStringLiteral("f")};
        QTest::newRow("no token, even to ping") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--ping")};
        QTest::newRow("STUN without a port") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--token"), QStringLiteral("t"),
                                                            QStringLiteral("--stun"), QStringLiteral("127.0.0.1"), QStringLiteral("f")};
        // With --punch the HTTP port is not given on the command line; supplying one is a usage
        // error.
        QTest::newRow("HTTP port comes from the cloud") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--token"), QStringLiteral("t"),
                                                                       QStringLiteral("--http-port"), QStringLiteral("80"), QStringLiteral("f")};
        QTest::newRow("punch and udp") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"),
                                                      QStringLiteral("--token"), QStringLiteral("t"), QStringLiteral("f")};
    }

    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QByteArray err;
        // Every refusal prints to stderr with the program's "[norvale-send] " prefix and exits
        // with 2.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), nullptr, &err), 2);
        QVERIFY2(err.startsWith("[norvale-send] "), err.constData());
    }

private:
    // These are the base arguments every punch run shares, with the token passed in so one test
    // can use a token with no PC behind it.
    QStringList punchArguments(const QString &token) const
    {
        return {QStringLiteral("--punch"), m_cloud.url(), QStringLiteral("--token"), token};
    }

    std::unique_ptr<TestSandbox> m_sandbox;
    StunServer m_stun;
    CloudProcess m_cloud;
    std::unique_ptr<HeadlessProcess> m_desktop;
    QString m_backup;
    QString m_token;
    // Set in initTestCase from the desktop's output and read by sendsOverThePunchedRoad to check
    // the road reached that port.
    int m_udpPort = 0;
};

QTEST_GUILESS_MAIN(tst_SendPunch)
#include "tst_SendPunch.moc"
