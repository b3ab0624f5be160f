// norvale-send against the real headless program: what a phone does over HTTP, end to end.
#include "support/HeadlessProcess.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>

using namespace nv::test;

namespace {

// A server that answers every request with 500 once its head has arrived, as a PC whose check is broken would.
class BrokenServer : public QObject
{
public:
    BrokenServer()
    {
        // One newConnection signal may cover several connections, so pending ones are drained in a
        // loop. Each socket's readyRead handler uses the socket as its context.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
        });
    }

    // Listens on any free loopback port, and baseUrl reads back the port it got.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    static void answer(QTcpSocket *socket)
    {
        // peek leaves the bytes unread, so the test repeats on each readyRead until the blank line
        // ending the head has arrived. The "answered" property stops a socket that keeps receiving
        // body bytes from getting a second reply.
        if (socket->property("answered").toBool() || !socket->peek(65536).contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        // Content-Length 16 is the length of {"error":"boom"}. Connection: close and
        // disconnectFromHost end the exchange after this reply.
        socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                      "Content-Length: 16\r\nConnection: close\r\n\r\n{\"error\":\"boom\"}");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

} // namespace

// HTTP only. One headless program on any free port serves every test except
// failedCheckSendsEverything, which sends to a BrokenServer.
class tst_SendUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        m_token = pairingToken(m_sandbox->environment());
        QVERIFY(m_token.startsWith(QLatin1String("norvale_vault_")));
        m_server = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_server->start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--backup-dir"), m_backup}));
    }

    void cleanupTestCase()
    {
        if (m_server && m_server->port() > 0)
            QCOMPARE(m_server->stop(SIGTERM), 0);
    }

    void uploadsIntoLayoutByteIdentical()
    {
        struct Source
        {
            QString name;
            QByteArray data;
            qint64 modifiedMs;
        };
        // The names carry spaces, non-ASCII letters, '+' and '#'. Each must arrive unchanged in
        // the stored path.
        const QList<Source> sources{
            {QStringLiteral("VID_0001.mp4"), randomBytes(5 * 1024 * 1024 + 3, 1), 1700000000123},
            {QStringLiteral("empty.jpg"), QByteArray(), 1600000000001},
            {QStringLiteral("Ảnh đẹp 1.jpg"), randomBytes(70000, 2), 1500000000999},
            {QStringLiteral("1+1 #2.png"), randomBytes(1000, 3), 1690000000500},
        };
        QStringList arguments = senderArguments(m_token) + QStringList{QStringLiteral("--device"), QStringLiteral("Pixel 7"),
                                                                       QStringLiteral("--folder"), QStringLiteral("Camera")};
        for (const Source &source : sources) {
            const QString path = m_sandbox->path(QStringLiteral("phone/DCIM/") + source.name);
            QVERIFY(writeFileWithTime(path, source.data, source.modifiedMs));
            arguments << path;
        }

        QByteArray out, err;
        // Uses runProgram's default timeout. Exit code 0 with one OK line per source means every
        // file was reported sent.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err), 0);
        QCOMPARE(countLines(out, "OK "), sources.size());
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");

        for (const Source &source : sources) {
            const QString stored = m_backup + QStringLiteral("/Pixel 7/Camera/") + source.name;
            QVERIFY2(QFileInfo::exists(stored), qPrintable(stored + QStringLiteral("\n") + m_server->output()));
            QVERIFY2(readFile(stored) == source.data, qPrintable(stored));
            QCOMPARE(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), source.modifiedMs);
        }
    }

    // Without --device and --folder the host name and each file's parent folder name are used.
    void defaultsToHostAndParentFolder()
    {
        const QString path = m_sandbox->path(QStringLiteral("pc/Holiday 2024/beach.jpg"));
        QVERIFY(writeFile(path, randomBytes(4096, 4)));
        QByteArray out;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), senderArguments(m_token) << path, m_sandbox->environment(), &out), 0);
        // The device folder is the host name from QSysInfo, and the second level is the source's
        // parent folder, "Holiday 2024".
        const QString stored = m_backup + QLatin1Char('/') + QSysInfo::machineHostName() + QStringLiteral("/Holiday 2024/beach.jpg");
        QVERIFY2(readFile(stored) == readFile(path), qPrintable(stored + QStringLiteral("\n") + QString::fromUtf8(out)));
    }

    void wrongTokenStoresNothing_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("small body") << qsizetype(1000);
        // Larger than the socket buffers: the server refuses before reading the body.
        QTest::newRow("large body") << qsizetype(16 * 1024 * 1024);
    }

    void wrongTokenStoresNothing()
    {
        QFETCH(qsizetype, size);
        const QString path = m_sandbox->path(QStringLiteral("phone/wrong/IMG_%1.jpg").arg(size));
        QVERIFY(writeFile(path, randomBytes(size, 5)));
        const QStringList before = filesUnder(m_backup);
        // Stands in for the vault token. The assertions that follow require the server to refuse
        // it and store nothing.
        const QString wrongToken = QStringLiteral("norvale_vault_0000000000000_000000");
        QByteArray out;
        const int exitCode = runProgram(buildPath(QStringLiteral("norvale-send")),
                                        senderArguments(wrongToken) << QStringLiteral("--device") << QStringLiteral("Pixel 7") << path,
                                        m_sandbox->environment(), &out);
        QCOMPARE(exitCode, 1);
        QVERIFY2(out.contains("FAILED"), out.constData());
        // The 403 text is only required for the small body. For the large one, the existing
        // comment above says the refusal comes before the body is read.
        if (size < 65536)
            QVERIFY2(out.contains("403 Invalid vault token"), out.constData());
        // The backup folder's contents are unchanged by the refused upload.
        QCOMPARE(filesUnder(m_backup), before);
        // The server goes on serving after a refusal.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), senderArguments(m_token) << path, m_sandbox->environment()), 0);
    }

    // A second run with --skip-existing sends only what the PC lacks; a file of the same name and another size
    // is sent again.
    void skipExistingSendsOnlyMissingFiles()
    {
        // The device name keeps this test's files and log lines apart from the other tests'.
        const QString device = QStringLiteral("Skip Phone");
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << m_sandbox->path(QStringLiteral("phone/skip/IMG_%1.jpg").arg(i));
            // Sizes 3000 + i and seeds 10 + i make the four files differ in size and content.
            QVERIFY(writeFile(paths.last(), randomBytes(3000 + i, 10 + i)));
        }
        const QStringList arguments = senderArguments(m_token) << QStringLiteral("--device") << device << QStringLiteral("--folder")
                                                                << QStringLiteral("Camera") << QStringLiteral("--skip-existing");
        const QString sender = buildPath(QStringLiteral("norvale-send"));
        // The first run sends the first three files. The wait below lets the server log the third
        // as received before the second run asks what it holds.
        QCOMPARE(runProgram(sender, arguments + paths.mid(0, 3), m_sandbox->environment()), 0);
        QVERIFY(waitFor([&] { return receivedCount(device, paths[2]) == 1; }));

        QByteArray out;
        QCOMPARE(runProgram(sender, arguments + paths, m_sandbox->environment(), &out), 0);
        // Three files were already held, so only IMG_3 is sent. The six spaces after OK are part
        // of the expected line.
        QCOMPARE(countLines(out, "SKIPPED "), 3);
        QCOMPARE(countLines(out, "OK "), 1);
        QVERIFY2(out.contains(("OK      " + paths[3]).toUtf8()), out.constData());
        QVERIFY2(out.contains("1 of 4 files sent, 3 skipped"), out.constData());
        QVERIFY(waitFor([&] { return receivedCount(device, paths[3]) == 1; }));
        // The skipped files were not logged as received a second time.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(receivedCount(device, paths[i]), 1);

        // IMG_1 now has 5000 bytes instead of 3001. Same name with a different size, so
        // --skip-existing must send it again.
        QVERIFY(writeFile(paths[1], randomBytes(5000, 20)));
        QCOMPARE(runProgram(sender, arguments + paths.mid(0, 3), m_sandbox->environment(), &out), 0);
        QCOMPARE(countLines(out, "SKIPPED "), 2);
        QVERIFY2(out.contains(("OK      " + paths[1]).toUtf8()), out.constData());
        // A second "Received" line for IMG_1, while the other two stay at one.
        QVERIFY(waitFor([&] { return receivedCount(device, paths[1]) == 2; }));
        // The stored IMG_1 must now hold the new 5000 bytes.
        QCOMPARE(readFile(m_backup + QLatin1Char('/') + device + QStringLiteral("/Camera/IMG_1.jpg")), readFile(paths[1]));
        QCOMPARE(receivedCount(device, paths[0]), 1);
        QCOMPARE(receivedCount(device, paths[2]), 1);
    }

    // A phone would rather send twice than lose a file: when the check fails, every file is still attempted.
    void failedCheckSendsEverything()
    {
        BrokenServer broken;
        QVERIFY(broken.listen());
        QStringList paths;
        for (int i = 0; i < 2; ++i) {
            paths << m_sandbox->path(QStringLiteral("phone/broken/IMG_%1.jpg").arg(i));
            QVERIFY(writeFile(paths.last(), randomBytes(1000, 30 + i)));
        }
        QByteArray out, err;
        // The check and both uploads all reach the broken server, so every request gets a 500.
        const int exitCode = runProgram(buildPath(QStringLiteral("norvale-send")),
                                        QStringList{QStringLiteral("--server"), broken.baseUrl(), QStringLiteral("--token"), m_token,
                                                    QStringLiteral("--skip-existing")}
                                            + paths,
                                        m_sandbox->environment(), &out, &err);
        QCOMPARE(exitCode, 1);
        // The failed check is reported on stderr, and the run still tries every file instead of
        // skipping any.
        QVERIFY2(err.contains("Check for files already on the PC failed"), err.constData());
        QCOMPARE(countLines(out, "SKIPPED "), 0);
        // Both uploads fail against the broken server, which makes the exit code 1.
        QCOMPARE(countLines(out, "FAILED "), 2);
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");
    }

private:
    // How often the server logged a completed upload of this file for the device.
    int receivedCount(const QString &device, const QString &path)
    {
        // The label matches the server's log line for a completed upload into the device's Camera
        // folder. The trailing "(" keeps IMG_1 from also matching longer names.
        const QString label = QStringLiteral("Received %1 / Camera / %2 (").arg(device, QFileInfo(path).fileName());
        return int(m_server->output().count(label));
    }

    QStringList senderArguments(const QString &token) const
    {
        // HTTP runs name the server's base URL and the given token. Tests add --device, --folder
        // or --skip-existing as needed.
        return {QStringLiteral("--server"), m_server->baseUrl(), QStringLiteral("--token"), token};
    }

    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<HeadlessProcess> m_server;
    QString m_backup;
    QString m_token;
};

QTEST_GUILESS_MAIN(tst_SendUpload)
#include "tst_SendUpload.moc"
