/*
 * Qt Test cases for the command-line layer. findViewerFile is expected to strip quotes and blanks
 * and return the first argument that names an existing file. chooseAppMode picks studio, viewer or
 * headless from three flags. parseCommandLine fills optional fields or sets error text.
 * buildPairingPayload writes JSON in a fixed member order, which renderTerminalQr then draws. Each
 * _data method feeds rows to the slot of the same name.
 */
#include "main/CommandLine.h"
#include "state/PairingPayload.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace nv;

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void viewerFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");   // empty: studio mode
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("quoted with blanks") << QStringList{"\"/p/a.jpg\"   "} << "/p/a.jpg";
        QTest::newRow("quotes inside") << QStringList{"/p/\"a\".jpg"} << "/p/a.jpg";
        // A path that fails the existence check is skipped rather than reported, so the later
        // existing one is returned.
        QTest::newRow("missing then existing") << QStringList{"/p/missing.jpg", "/p/b.png"} << "/p/b.png";
        QTest::newRow("folder ignored") << QStringList{"/p/folder"} << "";
        QTest::newRow("only quotes and blanks") << QStringList{"\" \"", "  "} << "";
        // The order of the arguments decides, not the order of the files list in the check.
        QTest::newRow("first existing wins") << QStringList{"/p/b.png", "/p/a.jpg"} << "/p/b.png";
    }
    void viewerFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const QStringList files{"/p/a.jpg", "/p/b.png"};
        // The lambda stands in for the disk check, so only the two listed paths count as existing
        // and the rows need no real files.
        const auto found = findViewerFile(arguments, [&](const QString &p) { return files.contains(p); });
        QCOMPARE(found.value_or(QString()), expected);
    }

    void viewerFileOnDisk()
    {
        // The default check looks at the real file system and refuses folders.
        QVERIFY(!findViewerFile({QDir::tempPath()}));
        // This relies on the source file still being at its compile-time path when the test runs.
        QCOMPARE(findViewerFile({QStringLiteral(__FILE__)}).value_or(QString()), QStringLiteral(__FILE__));
    }

    void appMode_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("viewerFile");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("expected");
        QTest::newRow("studio with a display") << false << false << true << int(AppMode::Studio);
        QTest::newRow("viewer with a display") << false << true << true << int(AppMode::Viewer);
        // The headless request outranks both a viewer file and an available display.
        QTest::newRow("asked headless wins over a file") << true << true << true << int(AppMode::Headless);
        QTest::newRow("no display falls back to headless") << false << false << false << int(AppMode::Headless);
        // The entry refuses this one with a message instead of silently running the receivers.
        QTest::newRow("viewer without a display stays viewer") << false << true << false << int(AppMode::Viewer);
    }
    void appMode()
    {
        QFETCH(bool, headless);
        QFETCH(bool, viewerFile);
        QFETCH(bool, display);
        QFETCH(int, expected);
        // The enum is compared as int because the data column holds ints.
        QCOMPARE(int(chooseAppMode(headless, viewerFile, display)), expected);
    }

    void options()
    {
        // The --stun value is split at the colon into host and port. The trailing bare word lands
        // in positional.
        const auto o = parseCommandLine({"--headless", "--port", "9000", "--backup-dir", "/b", "--cloud", "http://127.0.0.1:1",
                                         "--stun", "127.0.0.1:3478", "photo.jpg"});
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QVERIFY(o.headless);
        QCOMPARE(o.port.value_or(-1), 9000);
        QCOMPARE(o.backupDir.value_or(QString()), QStringLiteral("/b"));
        QCOMPARE(o.cloudUrl.value_or(QString()), QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(o.stunHost.value_or(QString()), QStringLiteral("127.0.0.1"));
        QCOMPARE(o.stunPort.value_or(-1), 3478);
        QCOMPARE(o.positional, QStringList{"photo.jpg"});
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("port not a number") << QStringList{"--port", "x"};
        // 70000 is above the largest port, 65535.
        QTest::newRow("port too large") << QStringList{"--port", "70000"};
        QTest::newRow("stun without port") << QStringList{"--stun", "host"};
        QTest::newRow("unknown option") << QStringList{"--frobnicate"};
        QTest::newRow("missing value") << QStringList{"--port"};
        QTest::newRow("listen not an address") << QStringList{"--listen", "localhost.x"};
    }
    void badOptions()
    {
        QFETCH(QStringList, arguments);
        // Only that some error text is set is checked, not its wording.
        QVERIFY(!parseCommandLine(arguments).error.isEmpty());
    }

    void pairingPayloadKeepsMemberOrder()
    {
        const QString payload = buildPairingPayload(QStringLiteral("192.168.1.5"), 8765, QStringLiteral("tok\"en"), QStringLiteral("pc"));
        // The expected text pins serverUrl, vaultToken, serverName in that order. QJsonObject
        // would emit them sorted instead. The quote in the token must come out escaped as \".
        QCOMPARE(payload, QStringLiteral("{\"serverUrl\":\"http://192.168.1.5:8765\",\"vaultToken\":\"tok\\\"en\",\"serverName\":\"pc\"}"));
        QVERIFY(QJsonDocument::fromJson(payload.toUtf8()).isObject());
        // Only that some QR output is produced is checked, not its content.
        QVERIFY(!renderTerminalQr(payload).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_CommandLine.moc"
