// norvale-send --punch: the real norvale-cloud brokers a hole punch between the sender and the real headless
// program, which learnt its public UDP port from a local STUN server (coturn) and announced it.
#include "services/transport/StunMessage.h"
#include "support/HeadlessProcess.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

using namespace nv::test;

namespace {

const QString kWrongToken = QStringLiteral("norvale_vault_0000000000000_000000");

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

int countLines(const QByteArray &text, const QByteArray &prefix)
{
    int count = 0;
    for (const QByteArray &line : text.split('\n'))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

// A UDP port nobody holds right now on loopback.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class tst_SendPunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        if (turnserver.isEmpty())
            QSKIP("turnserver (Debian's coturn) is not installed; scripts/install-deps installs it");
        startStunServer(turnserver);
        if (QTest::currentTestFailed())
            return;

        m_cloud.setProcessChannelMode(QProcess::MergedChannels);
        m_cloud.start(buildPath(QStringLiteral("norvale-cloud")),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1 port (\\d+)"));
        QVERIFY2(waitFor([&] {
                     m_cloudOutput += m_cloud.readAll();
                     return listening.match(QString::fromUtf8(m_cloudOutput)).hasMatch();
                 }, 30000),
                 m_cloudOutput.constData());
        m_cloudUrl = QStringLiteral("http://127.0.0.1:%1").arg(listening.match(QString::fromUtf8(m_cloudOutput)).captured(1));

        QByteArray pairing;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale_desktop")), {QStringLiteral("--print-pairing")}, m_sandbox->environment(), &pairing),
                 0);
        m_token = QJsonDocument::fromJson(pairing.left(pairing.indexOf('\n'))).object().value(QLatin1String("vaultToken")).toString();
        QVERIFY2(m_token.startsWith(QLatin1String("norvale_vault_")), pairing.left(200).constData());
        m_desktop = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_desktop->start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--backup-dir"), m_backup, QStringLiteral("--cloud"),
                                  m_cloudUrl, QStringLiteral("--stun"), QStringLiteral("127.0.0.1:%1").arg(m_stunPort)}));
        // The PC announces the port STUN saw for its receiver, so the cloud can tell a phone where to probe.
        static const QRegularExpression udpListening(QStringLiteral("\\[UdpSyncReceiver\\] Listening on (?:fallback )?UDP port (\\d+)"));
        QVERIFY2(waitFor([&] { return udpListening.match(m_desktop->output()).hasMatch(); }, 30000), qPrintable(m_desktop->output()));
        m_udpPort = udpListening.match(m_desktop->output()).captured(1).toInt();
        const QString announced = QStringLiteral("UDP: %1)").arg(m_udpPort);
        QVERIFY2(waitFor([&] { return m_desktop->output().contains(announced); }, 30000), qPrintable(m_desktop->output()));
    }

    void cleanupTestCase()
    {
        if (m_desktop && m_desktop->port() > 0)
            QCOMPARE(m_desktop->stop(SIGTERM), 0);
        stopProcess(m_cloud);
        stopProcess(m_stun);
    }

    // Through the punched road: the sender's socket asked STUN for its public port, asked the cloud for a punch
    // under it, traded probes with the PC, and sent on the same socket.
    void sendsOverThePunchedRoad()
    {
        const QList<QPair<QString, QByteArray>> sources{
            {QStringLiteral("IMG_punched.jpg"), randomBytes(300000, 1)},
            {QStringLiteral("VID_punched.mp4"), randomBytes(3 * 1024 * 1024 + 11, 2)},
        };
        QStringList arguments = punchArguments(m_token) << QStringLiteral("--stun") << QStringLiteral("127.0.0.1:%1").arg(m_stunPort)
                                                        << QStringLiteral("--device") << QStringLiteral("Far Phone");
        for (const auto &[name, data] : sources) {
            const QString path = m_sandbox->path(QStringLiteral("phone/Camera/") + name);
            QVERIFY(writeFile(path, data));
            arguments << path;
        }
        QByteArray out, err;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err, 180000), 0);
        QVERIFY2(countLines(out, "OK ") == sources.size(), (out + err).constData());
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");
        for (const auto &[name, data] : sources)
            QVERIFY2(readFile(m_backup + QStringLiteral("/Far Phone/Camera/") + name) == data, qPrintable(name));

        static const QRegularExpression stunLine(QStringLiteral("seen on public port (\\d+)"));
        const auto seen = stunLine.match(QString::fromUtf8(err));
        QVERIFY2(seen.hasMatch(), err.constData());
        const QString senderPort = seen.captured(1);
        QVERIFY2(err.contains(QStringLiteral("punched through to 127.0.0.1:%1").arg(m_udpPort).toUtf8()), err.constData());
        // The PC answered the sender's probes, and, polling the cloud, sent its own burst to the port STUN saw.
        QVERIFY2(m_desktop->output().contains(QStringLiteral("Responded with 3 punch ACKs to 127.0.0.1:") + senderPort),
                 qPrintable(m_desktop->output()));
        const QString burst = QStringLiteral("Sent UDP punch probe burst to 127.0.0.1 on ports {") + senderPort;
        QVERIFY2(waitFor([&] { return m_desktop->output().contains(burst); }, 30000), qPrintable(m_desktop->output()));
    }

    // Without --stun the socket's own port is its public one, as on a road without NAT.
    void pingsThroughThePunchedRoad()
    {
        QByteArray out, err;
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
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), punchArguments(kWrongToken) << path, m_sandbox->environment(), &out, &err,
                            120000),
                 1);
        QVERIFY2(countLines(out, "FAILED ") == 1 && out.contains("no PC has announced itself"), out.constData());
        QVERIFY2(!out.contains(kWrongToken.toUtf8()) && !err.contains(kWrongToken.toUtf8()), "the token must never be printed");
    }

    void refusesBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString cloud = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("not an http URL") << QStringList{QStringLiteral("--punch"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--token"),
                                                        QStringLiteral("t"), QStringLiteral("f")};
        QTest::newRow("no token, even to ping") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--ping")};
        QTest::newRow("STUN without a port") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--token"), QStringLiteral("t"),
                                                            QStringLiteral("--stun"), QStringLiteral("127.0.0.1"), QStringLiteral("f")};
        QTest::newRow("HTTP port comes from the cloud") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--token"), QStringLiteral("t"),
                                                                       QStringLiteral("--http-port"), QStringLiteral("80"), QStringLiteral("f")};
        QTest::newRow("punch and udp") << QStringList{QStringLiteral("--punch"), cloud, QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"),
                                                      QStringLiteral("--token"), QStringLiteral("t"), QStringLiteral("f")};
    }

    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QByteArray err;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), nullptr, &err), 2);
        QVERIFY2(err.startsWith("[norvale-send] "), err.constData());
    }

private:
    QStringList punchArguments(const QString &token) const
    {
        return {QStringLiteral("--punch"), m_cloudUrl, QStringLiteral("--token"), token};
    }

    // coturn as a STUN-only server on loopback; ready once it answers a Binding Request.
    void startStunServer(const QString &turnserver)
    {
        m_stunPort = freeUdpPort();
        QVERIFY(m_stunPort > 0);
        m_stun.setWorkingDirectory(m_sandbox->root());
        m_stun.setProcessChannelMode(QProcess::MergedChannels);
        m_stun.start(turnserver, {QStringLiteral("--listening-ip=127.0.0.1"), QStringLiteral("--listening-port=%1").arg(m_stunPort),
                                  QStringLiteral("--stun-only"), QStringLiteral("--no-cli"), QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"),
                                  QStringLiteral("--log-file=stdout"), QStringLiteral("--simple-log"),
                                  QStringLiteral("--pidfile=%1").arg(m_sandbox->path(QStringLiteral("turn.pid"))),
                                  QStringLiteral("--db=%1").arg(m_sandbox->path(QStringLiteral("turndb")))});
        QVERIFY(m_stun.waitForStarted());
        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress::LocalHost, 0));
        const bool ready = waitFor([&] {
            client.writeDatagram(nv::stun::bindingRequest(), QHostAddress::LocalHost, m_stunPort);
            QTest::qWait(100);
            return client.hasPendingDatagrams();
        }, 30000);
        QVERIFY2(ready, m_stun.readAll().constData());
    }

    std::unique_ptr<TestSandbox> m_sandbox;
    QProcess m_stun;
    quint16 m_stunPort = 0;
    QProcess m_cloud;
    QByteArray m_cloudOutput;
    QString m_cloudUrl;
    std::unique_ptr<HeadlessProcess> m_desktop;
    QString m_backup;
    QString m_token;
    int m_udpPort = 0;
};

QTEST_GUILESS_MAIN(tst_SendPunch)
#include "tst_SendPunch.moc"
