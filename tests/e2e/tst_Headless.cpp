// The real norvale_desktop: headless start and stop, pairing output, the host's refusal without its library.
#include "services/storage/DesktopStorageService.h"
#include "support/HeadlessProcess.h"
#include "support/HttpTestClient.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

using namespace nv;
using namespace nv::test;

class TestHeadless : public QObject
{
    Q_OBJECT
private:
    // Recreated for every test function in init and destroyed in cleanup, so no stored token,
    // setting or backup file leaks between tests or data rows.
    std::unique_ptr<TestSandbox> m_sandbox;
    QString backup() const { return m_sandbox->path(QStringLiteral("backup")); }

private slots:
    void init() { m_sandbox = std::make_unique<TestSandbox>(); }
    void cleanup() { m_sandbox.reset(); }

    void stopsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopsCleanlyOnSignal()
    {
        QFETCH(int, signalNumber);
        // The token is read from the sandbox before the program starts. The server must accept
        // that same stored token rather than create a new one.
        const QString token = pairingToken(m_sandbox->environment());
        HeadlessProcess program(m_sandbox->environment());
        QVERIFY(program.start({"--port", "0", "--backup-dir", backup()}));
        // The --backup-dir choice is persisted: this test process's own storage service, reading
        // the sandbox settings, reports the same folder.
        QVERIFY(DesktopStorageService::hasConfiguredBackupPath());
        QCOMPARE(DesktopStorageService::getBackupDirectoryPath(), backup());

        // An upload cut short by the stop leaves no temporary file behind.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(program.port()));
        QVERIFY(socket.waitForConnected(5000));
        // The request declares 5,000,000 bytes but sends only 100,000, so the upload is still
        // unfinished when the stop signal arrives.
        socket.write("POST /api/upload HTTP/1.1\r\nHost: x\r\nx-vault-token: " + token.toUtf8()
                     + "\r\nx-filename: half.jpg\r\nContent-Length: 5000000\r\n\r\n" + QByteArray(100000, 'h'));
        const QString tempFolder = backup() + "/.tmp_http";
        // This waits until the server has created its temporary file, so the stop below interrupts
        // an upload already in progress rather than racing its start.
        QVERIFY(waitFor([&] { return !QDir(tempFolder).entryList(QDir::Files | QDir::Hidden).isEmpty(); }));

        // Both SIGTERM and SIGINT must end the program with exit code 0 after it logs its stop
        // line.
        QCOMPARE(program.stop(signalNumber), 0);
        const QString output = program.output();
        QVERIFY2(output.contains("[Main] Stopped"), qPrintable(output));
        QVERIFY(QDir(tempFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // This is the path a completed upload without device headers is expected at; the cut
        // upload must not appear there.
        QVERIFY(!QFile::exists(backup() + "/Android Phone/Camera/half.jpg"));
        // The same lines went to the log file in the data folder; the token never did.
        const QByteArray log = readFile(m_sandbox->home() + "/.local/share/Norvale/logs/norvale-desktop.log");
        QVERIFY(log.contains("Headless mode ready"));
        QVERIFY(log.contains("[Main] Stopped"));
        QVERIFY(!log.contains(token.toUtf8()));
        QVERIFY(!output.contains(token));
    }

    void pairingPayloadCarriesTheStoredToken()
    {
        QByteArray out;
        // --print-pairing needs no running server. Port 9123 only shapes the serverUrl in the
        // payload.
        QCOMPARE(runProgram(buildPath("norvale_desktop"), {"--print-pairing", "--port", "9123"}, m_sandbox->environment(), &out), 0);
        const QList<QByteArray> lines = out.split('\n');
        // The first output line is the JSON payload with exactly three keys; the QR code lines
        // come after it.
        const QJsonObject payload = QJsonDocument::fromJson(lines.first()).object();
        QCOMPARE(payload.keys().size(), 3);
        QVERIFY(QRegularExpression("^http://[0-9.]+:9123$").match(payload.value("serverUrl").toString()).hasMatch());
        // The token format is 13 digits with no leading zero, then an underscore, then 6 digits.
        QVERIFY(QRegularExpression("^norvale_vault_[1-9][0-9]{12}_[0-9]{6}$").match(payload.value("vaultToken").toString()).hasMatch());
        QVERIFY(lines.size() > 20); // the QR code follows
        // Printing must not rotate the token: the helper, the printed payload and the test's own
        // storage service all agree.
        QCOMPARE(pairingToken(m_sandbox->environment()), payload.value("vaultToken").toString());
        QCOMPARE(DesktopStorageService::getOrCreateVaultToken(), payload.value("vaultToken").toString());
    }

    void serverAnswersWithTheStoredToken()
    {
        const QString token = pairingToken(m_sandbox->environment());
        HeadlessProcess program(m_sandbox->environment());
        QVERIFY(program.start({"--port", "0", "--backup-dir", backup()}));
        // The token travels as a query parameter. The reply's backupPath shows the server uses the
        // folder given on its command line.
        const auto ping = httpRequest("GET", program.baseUrl() + "/api/ping?vaultToken=" + token);
        QCOMPARE(QJsonDocument::fromJson(ping.body).object().value("backupPath").toString(), backup());
        QCOMPARE(program.stop(SIGTERM), 0);
    }

    void hostNeedsItsLibrary_data()
    {
        // In the null row nothing is written, so data/ exists but is empty. In the other row,
        // data/app.so is a file that cannot be loaded as a library.
        QTest::addColumn<QByteArray>("library");   // null: no library at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a library") << QByteArray("garbage");
    }
    void hostNeedsItsLibrary()
    {
        QFETCH(QByteArray, library);
        const QString folder = m_sandbox->path("install");
        QVERIFY(QDir().mkpath(folder + "/data"));
        QVERIFY(QFile::copy(buildPath("norvale_desktop"), folder + "/norvale_desktop"));
        if (!library.isNull())
            QVERIFY(writeFile(folder + "/data/app.so", library));
        QByteArray err;
        // --version is console-only, so no display is involved and the exit code 1 comes from the
        // failed library load. The host's message names app.so in both rows.
        QCOMPARE(runProgram(folder + "/norvale_desktop", {"--version"}, m_sandbox->environment(), nullptr, &err), 1);
        QVERIFY(err.contains("app.so"));
    }

    void commandLineAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("1.6.9-beta");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--print-pairing");
        // An unknown option gives exit code 2 and a usage text. The check reads stdout and stderr
        // together, so either stream may carry it.
        QTest::newRow("bad option") << QStringList{"--nope"} << 2 << QByteArray("Usage");
    }
    void commandLineAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, expected);
        QByteArray out, err;
        QCOMPARE(runProgram(buildPath("norvale_desktop"), arguments, m_sandbox->environment(), &out, &err), exitCode);
        QVERIFY((out + err).contains(expected));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_Headless.moc"
