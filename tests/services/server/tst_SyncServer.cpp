/*
 * Drives a SyncServer bound to loopback over real HTTP and checks its ping answer, routing, upload
 * layout, events, timestamps and failure handling. Before each test function, init makes a fresh
 * sandbox with a "backup" root, starts the server on an automatic port with kToken, and appends
 * every TransferEvent the server reports to m_events; cleanup stops the server before dropping the
 * sandbox. The helpers url, upload, json and tempFiles build requests against the port the server
 * actually holds and inspect the results. tempFiles reads the root's .tmp_http folder to show that
 * no partial upload is left behind after a success or a failure.
 */
#include "services/server/SyncServer.h"
#include "support/HttpTestClient.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace nv;
using namespace nv::test;

namespace {
// The token the server is started with; requests prove access by sending it as the x-vault-token
// header or, on routes that allow it, as the vaultToken query parameter.
const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
using Headers = QList<QPair<QByteArray, QByteArray>>;
}

// Each private slot is a test function, or the init/cleanup hook that QTest runs around every test
// function and data row.
class TestSyncServer : public QObject
{
    Q_OBJECT
private:
    // Owns the temporary directory tree; cleanup resets it after the server, so the server stops
    // before its root is deleted.
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<SyncServer> m_server;
    // Events in arrival order; tests count and index into it, so init clears it and some tests
    // clear it again after a setup upload.
    QList<TransferEvent> m_events;
    QString m_root;

    // Replaces any earlier server object, restricts it to loopback, and blocks in runTask until
    // start finishes; port 0 lets the server choose, and a nonzero port is the one it tries first.
    bool startServer(int port = 0)
    {
        m_server = std::make_unique<SyncServer>();
        m_server->setListenAddress(QHostAddress::LocalHost);
        // The callback captures this and appends to m_events, so the server must be stopped and
        // reset before the fixture's members go, which cleanup does.
        return runTask(m_server->start(m_root, [this](const TransferEvent &e) { m_events.append(e); }, port, kToken));
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(path); }
    // Posts the body to /api/upload with the given headers; with withToken set, the token header
    // is appended after them.
    HttpResult upload(const Headers &headers, const QByteArray &body, bool withToken = true)
    {
        Headers all = headers;
        if (withToken)
            all.append({"x-vault-token", kToken.toUtf8()});
        return httpRequest("POST", url(QStringLiteral("/api/upload")), all, body);
    }
    // An empty or non-object body gives an empty object, so later value() checks fail on
    // comparison rather than crash.
    static QJsonObject json(const HttpResult &r) { return QJsonDocument::fromJson(r.body).object(); }
    // Lists plain and hidden files in the root's .tmp_http folder; a missing folder also yields an
    // empty list, which tests read as "nothing left over".
    QStringList tempFiles() const { return QDir(m_root + QStringLiteral("/.tmp_http")).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_root = m_sandbox->path(QStringLiteral("backup"));
        QVERIFY(QDir().mkpath(m_root));
        m_events.clear();
        QVERIFY(startServer());
    }
    // Stops the server first so its sockets and pending work end before the server object and the
    // directories are destroyed.
    void cleanup()
    {
        runTask(m_server->stop());
        m_server.reset();
        m_sandbox.reset();
    }

    // Each row gives request headers, a query suffix for the ping URL, and whether the answer must
    // reveal the backup path.
    void pingShowsThePathOnlyWithTheToken_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("no token") << Headers{} << "" << false;
        QTest::newRow("header") << Headers{{"x-vault-token", kToken.toUtf8()}} << "" << true;
        QTest::newRow("query") << Headers{} << "?vaultToken=" + kToken << true;
        // The header is judged before the query: a wrong header leaves the request untrusted even
        // though the query holds the right token.
        QTest::newRow("wrong header wins over right query") << Headers{{"x-vault-token", "nope"}} << "?vaultToken=" + kToken << false;
        // Only the whole token counts; its first ten characters are refused.
        QTest::newRow("prefix of the token") << Headers{{"x-vault-token", kToken.left(10).toUtf8()}} << "" << false;
    }
    void pingShowsThePathOnlyWithTheToken()
    {
        QFETCH(Headers, headers);
        QFETCH(QString, query);
        QFETCH(bool, trusted);
        // Ping answers 200 with or without a token; only backupPath depends on it.
        const auto r = httpRequest("GET", url(QStringLiteral("/api/ping") + query), headers);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-type"), QByteArray("application/json; charset=utf-8"));
        const QJsonObject o = json(r);
        // Exactly six keys, so no extra field appears for either kind of caller.
        QCOMPARE(o.keys().size(), 6);
        QCOMPARE(o.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(o.value("serverName").toString(), QStringLiteral("Norvale Desktop"));
        QCOMPARE(o.value("version").toString(), QStringLiteral("1.6.9-beta"));
        QCOMPARE(o.value("port").toInt(), m_server->port());
        // An untrusted caller gets an empty string, not the root path.
        QCOMPARE(o.value("backupPath").toString(), trusted ? m_root : QString());
        QCOMPARE(o.value("totalIndexedFiles").toInt(), 0);
    }

    void routing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("put upload") << QByteArray("PUT") << "/api/upload" << 404;
        QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing" << 404;
        QTest::newRow("head ping") << QByteArray("HEAD") << "/api/ping" << 200;
        // Upload takes the token only from the header: the query token that ping accepts is
        // refused here with 403.
        QTest::newRow("upload token only in query") << QByteArray("POST") << "/api/upload?vaultToken=" + kToken << 403;
    }
    void routing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        // Every row sends the body "abc" with no headers, so token checks see no x-vault-token.
        const auto r = httpRequest(method, url(path), {}, "abc");
        QCOMPARE(r.status, status);
        if (status == 404)
            QCOMPARE(r.body, QByteArray("Route not found"));
        if (status == 403)
            QCOMPARE(json(r).value("error").toString(), QStringLiteral("Invalid vault token"));
        // HEAD advertises the length of the body a GET would send while sending none.
        if (method == "HEAD")
            QVERIFY(r.body.isEmpty() && r.header("content-length").toInt() > 0);
        // A refused upload must not produce any transfer event.
        QVERIFY(status != 403 || m_events.isEmpty());
    }

    // Each row gives upload headers and the device, folder and file name the file must be stored
    // under: headers are percent-decoded, decoded slashes become underscores, and missing or
    // dot-only names fall back to "Android Phone" and "Camera".
    void uploadLayout_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");   // empty: the IMG_{ms}.jpg default
        QTest::newRow("defaults") << Headers{} << "Android Phone" << "Camera" << "";
        // "Pixel%207" decodes to "Pixel 7"; "a%2Fb" decodes to "a/b", whose slash becomes "_",
        // giving "a_b".
        QTest::newRow("percent-encoded blanks")
            << Headers{{"x-device-name", "Pixel%207"}, {"x-folder-name", "a%2Fb"}, {"x-filename", "x.jpg"}} << "Pixel 7" << "a_b" << "x.jpg";
        // Runs of spaces in the device name collapse to one and its ends are trimmed, while the
        // file name keeps its double space.
        QTest::newRow("white space collapses in device only")
            << Headers{{"x-device-name", "%20%20My%20%20%20Phone%20"}, {"x-filename", "a%20%20b.jpg"}} << "My Phone" << "Camera" << "a  b.jpg";
        QTest::newRow("dots count as empty") << Headers{{"x-device-name", ".."}, {"x-folder-name", "."}, {"x-filename", "d.jpg"}}
                                             << "Android Phone" << "Camera" << "d.jpg";
        // The decoded bytes are not valid UTF-8, so the header text is kept exactly as sent.
        QTest::newRow("invalid encoding kept") << Headers{{"x-filename", "100%E1%BA.jpg"}} << "Android Phone" << "Camera" << "100%E1%BA.jpg";
        // A plus sign is not read as a space.
        QTest::newRow("plus kept") << Headers{{"x-filename", "a+b.jpg"}} << "Android Phone" << "Camera" << "a+b.jpg";
        // Each decoded slash turns into "_", so "..%2F..%2Fetc" becomes the single folder name
        // ".._.._etc" under the root.
        QTest::newRow("escape attempts stay inside")
            << Headers{{"x-device-name", "..%2F..%2Fetc"}, {"x-folder-name", "%2Ftmp"}, {"x-filename", "..%2F..%2Fx.jpg"}}
            << ".._.._etc" << "_tmp" << ".._.._x.jpg";
        QTest::newRow("vietnamese") << Headers{{"x-device-name", "%C4%90i%E1%BB%87n%20tho%E1%BA%A1i"}, {"x-filename", "%E1%BA%A2nh.jpg"}}
                                    << QString::fromUtf8("Điện thoại") << "Camera" << QString::fromUtf8("Ảnh.jpg");
    }
    void uploadLayout()
    {
        QFETCH(Headers, headers);
        QFETCH(QString, device);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        // The current time in the body makes the content differ from run to run.
        const QByteArray body = "photo bytes " + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto r = upload(headers, body);
        QCOMPARE(r.status, 200);
        const QJsonObject o = json(r);
        // An empty fileName column means the server chose the name; for IMG_1700000000123.jpg,
        // mid(4) drops "IMG_" and chopped(4) drops ".jpg", leaving 1700000000123 to compare with
        // before.
        if (fileName.isEmpty()) {
            fileName = o.value("fileName").toString();
            QVERIFY(fileName.startsWith("IMG_") && fileName.endsWith(".jpg"));
            QVERIFY(fileName.mid(4).chopped(4).toLongLong() >= before);
        }
        const QString saved = m_root + '/' + device + '/' + folder + '/' + fileName;
        QCOMPARE(readFile(saved), body);
        QCOMPARE(o.value("status").toString(), QStringLiteral("success"));
        QCOMPARE(o.value("fileName").toString(), fileName);
        QCOMPARE(o.value("device").toString(), device);
        QCOMPARE(o.value("folder").toString(), folder);
        QCOMPARE(o.value("bytesReceived").toInteger(), body.size());
        QCOMPARE(o.value("savedPath").toString(), saved);
        // The id is computeMediaId over the stored device, folder, name and byte count, and the
        // server maps it back to the saved path.
        QCOMPARE(o.value("id").toString(), computeMediaId(device, folder, fileName, body.size()));
        QCOMPARE(m_server->pathForMediaId(o.value("id").toString()), saved);
        QVERIFY(m_server->knownFileKeys().contains(fileName));
        QVERIFY(tempFiles().isEmpty());
    }

    // Two uploads of the same name and the same 5-byte length: the second body replaces the first,
    // and the equal id keeps one catalog entry.
    void uploadEventsAndReplacement()
    {
        const Headers h{{"x-device-name", "Pixel%207"}, {"x-filename", "a.jpg"}, {"x-sha256", "declared"}};
        QCOMPARE(upload(h, "first").status, 200);
        QCOMPARE(upload(h, "again").status, 200);
        QCOMPARE(readFile(m_root + "/Pixel 7/Camera/a.jpg"), QByteArray("again"));
        // Same id (same size): one catalog item, at the front.
        QCOMPARE(m_server->catalogFiles().size(), 1);
        QCOMPARE(m_server->catalogFiles().first().fileName, QStringLiteral("a.jpg"));
        // The declared x-sha256 value is recorded among the known keys.
        QVERIFY(m_server->knownFileKeys().contains("declared"));
        // Each upload reports two events: inProgress with size 0, then completed with size 5,
        // progress 1.0 and a "device / folder / name" label.
        QCOMPARE(m_events.size(), 4);
        for (int i = 0; i < 4; i += 2) {
            QCOMPARE(m_events[i].status, TransferStatus::inProgress);
            QCOMPARE(m_events[i].fileSize, 0);
            QCOMPARE(m_events[i + 1].status, TransferStatus::completed);
            QCOMPARE(m_events[i + 1].fileSize, 5);
            QCOMPARE(m_events[i + 1].progress, 1.0);
            QCOMPARE(m_events[i + 1].label, QStringLiteral("Pixel 7 / Camera / a.jpg"));
        }
    }

    // x-timestamp is a milliseconds-since-epoch value; a row marked applied expects it as both the
    // file's mtime and the catalog time, otherwise both fall back to the time of the upload.
    void timestamps_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("applied");
        QTest::newRow("past instant") << QByteArray("1500000000123") << true;
        QTest::newRow("not a number") << QByteArray("yesterday") << false;
        // Digits only, but rejected as out of range, so the fallback applies.
        QTest::newRow("out of range") << QByteArray("999999999999999999") << false;
    }
    void timestamps()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, applied);
        // Lower bound for the fallback time: 2000 ms before the upload starts.
        const qint64 before = QDateTime::currentMSecsSinceEpoch() - 2000;
        QCOMPARE(upload({{"x-filename", "t.jpg"}, {"x-timestamp", header}}, "x").status, 200);
        const qint64 mtime = QFileInfo(m_root + "/Android Phone/Camera/t.jpg").lastModified().toMSecsSinceEpoch();
        // The fresh root holds only this file, so the catalog's first entry is it.
        const qint64 catalogTime = m_server->catalogFiles().first().lastModified;
        if (applied) {
            QCOMPARE(mtime, header.toLongLong());
            QCOMPARE(catalogTime, header.toLongLong());
        } else {
            QVERIFY(mtime >= before);
            QVERIFY(catalogTime >= before);
        }
    }

    void emptyBodyStoresEmptyFile()
    {
        // An empty body still creates a zero-length file and reports 0 bytes received.
        const auto r = upload({{"x-filename", "empty.jpg"}}, QByteArray());
        QCOMPARE(r.status, 200);
        QCOMPARE(json(r).value("bytesReceived").toInt(), 0);
        QVERIFY(QFileInfo::exists(m_root + "/Android Phone/Camera/empty.jpg"));
    }

    void digestMismatchKeepsTheEarlierFile()
    {
        const QByteArray good = "good content";
        const QByteArray goodSha = QCryptographicHash::hash(good, QCryptographicHash::Sha256).toHex();
        // The uppercase hex digest is accepted, so the comparison ignores case.
        QCOMPARE(upload({{"x-filename", "d.jpg"}, {"x-sha256", goodSha.toUpper()}}, good).status, 200);
        const int keysBefore = m_server->knownFileKeys().size();
        // The digest of other content: 500 with an error naming the digest, and no file or known
        // key is added.
        const auto r = upload({{"x-filename", "d2.jpg"}, {"x-sha256", goodSha}}, "tampered bytes");
        QCOMPARE(r.status, 500);
        QVERIFY(json(r).value("error").toString().contains("digest"));
        QCOMPARE(m_server->knownFileKeys().size(), keysBefore);
        QVERIFY(!m_server->knownFileKeys().contains("d2.jpg"));
        QVERIFY(!QFileInfo::exists(m_root + "/Android Phone/Camera/d2.jpg"));
        // Over an existing name: the earlier file stays whole.
        QCOMPARE(upload({{"x-filename", "d.jpg"}, {"x-sha256", QByteArray(64, 'a')}}, "other").status, 500);
        QCOMPARE(readFile(m_root + "/Android Phone/Camera/d.jpg"), good);
        // The failed upload's last event is failed, with a message naming the digest.
        QCOMPARE(m_events.last().status, TransferStatus::failed);
        QVERIFY(m_events.last().errorMessage->contains("digest"));
        QVERIFY(tempFiles().isEmpty());
    }

    void unwritableTargetFails()
    {
        // A folder where the file should go: the rename cannot replace it.
        QVERIFY(QDir().mkpath(m_root + "/Android Phone/Camera/blocked.jpg/inner"));
        const auto r = upload({{"x-filename", "blocked.jpg"}}, "data");
        QCOMPARE(r.status, 500);
        // Two events, inProgress then failed with size 0, and nothing enters the catalog.
        QCOMPARE(m_events.size(), 2);
        QCOMPARE(m_events.last().status, TransferStatus::failed);
        QCOMPARE(m_events.last().fileSize, 0);
        QVERIFY(m_server->catalogFiles().isEmpty());
        QVERIFY(tempFiles().isEmpty());
    }

    void diskFullFailsAndKeepsTheEarlierFile()
    {
        // An earlier good file under the same name; events are cleared so the counts below cover
        // only the failing upload.
        QCOMPARE(upload({{"x-filename", "big.mov"}}, "earlier").status, 200);
        m_events.clear();
        // A file-size limit makes writes fail the way a full disk does.
        struct rlimit saved;
        // The current limit is kept so it can be put back.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the test
        // process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // A 1 MiB cap against a 3 MiB body forces the write to fail partway.
        small.rlim_cur = 1024 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto r = upload({{"x-filename", "big.mov"}}, QByteArray(3 * 1024 * 1024, 'v'));
        // Restored before any check, because a failing QCOMPARE returns at once and would leave
        // the limit on for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(r.status, 500);
        QVERIFY(!json(r).value("error").toString().isEmpty());
        QCOMPARE(m_events.size(), 2);
        QCOMPARE(m_events.last().status, TransferStatus::failed);
        // The failed upload leaves the earlier "big.mov" content untouched.
        QCOMPARE(readFile(m_root + "/Android Phone/Camera/big.mov"), QByteArray("earlier"));
        QVERIFY(tempFiles().isEmpty());
        // The server goes on serving.
        QCOMPARE(upload({{"x-filename", "after.jpg"}}, "ok").status, 200);
    }

    void droppedConnectionLosesNothing()
    {
        QCOMPARE(upload({{"x-filename", "keep.jpg"}}, "complete earlier file").status, 200);
        m_events.clear();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_server->port()));
        QVERIFY(socket.waitForConnected(5000));
        // The request declares 1,000,000 body bytes but sends 300,000, so the server is mid-body
        // when the socket is aborted.
        socket.write("POST /api/upload HTTP/1.1\r\nHost: x\r\nx-vault-token: " + kToken.toUtf8()
                     + "\r\nx-filename: keep.jpg\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(300000, 'z'));
        // Waits until the server has begun the upload, shown by a temp file or a first event.
        QVERIFY(waitFor([&] { return !tempFiles().isEmpty() || !m_events.isEmpty(); }));
        // Waits until all sent bytes have left the client socket, so the abort comes after the
        // partial body.
        QVERIFY(waitFor([&] { return socket.bytesToWrite() == 0; }));
        socket.abort();
        // The abort must yield the second event, a failure with a message.
        QVERIFY(waitFor([&] { return m_events.size() == 2; }));
        QCOMPARE(m_events[1].status, TransferStatus::failed);
        QVERIFY(m_events[1].errorMessage.has_value());
        QCOMPARE(readFile(m_root + "/Android Phone/Camera/keep.jpg"), QByteArray("complete earlier file"));
        QVERIFY(tempFiles().isEmpty());
    }

    // bindAttempts returns, in order, the address, port and success log template the server tries.
    void bindOrder()
    {
        // A null address means the wildcard: dual-stack Any on 8765, then AnyIPv4 on 8765, then
        // AnyIPv4 on port 0 with no success log.
        const auto wildcard = bindAttempts(QHostAddress(), 8765);
        QCOMPARE(wildcard.size(), 3);
        QCOMPARE(wildcard[0].address, QHostAddress(QHostAddress::Any));
        QCOMPARE(wildcard[0].port, 8765);
        QCOMPARE(wildcard[0].successLog.arg(8765), QStringLiteral("Norvale Sync Server listening on Dual-Stack (IPv6/IPv4) port 8765"));
        QCOMPARE(wildcard[1].address, QHostAddress(QHostAddress::AnyIPv4));
        QCOMPARE(wildcard[1].successLog.arg(8765), QStringLiteral("Norvale Sync Server listening on IPv4 port 8765"));
        QCOMPARE(wildcard[2].address, QHostAddress(QHostAddress::AnyIPv4));
        QCOMPARE(wildcard[2].port, 0);
        QVERIFY(wildcard[2].successLog.isEmpty());
        // A specific address gives two attempts, that address on the port and then on port 0.
        const auto loopback = bindAttempts(QHostAddress::LocalHost, 9000);
        QCOMPARE(loopback.size(), 2);
        QCOMPARE(loopback[1].port, 0);
    }

    void portTakenFallsBackAndStopRestoresDefault()
    {
        // Holds a loopback port so the server cannot bind it.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        runTask(m_server->stop());
        // A stopped server reports kDefaultPort instead of the port it last held.
        QCOMPARE(m_server->port(), SyncServer::kDefaultPort);
        // Starting on the taken port must log a warning that the fallback failed and move to an
        // automatic port, and still succeed.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Fallback port \\d+ failed .*binding to auto port 0"));
        QVERIFY(startServer(blocker.serverPort()));
        QVERIFY(m_server->isRunning());
        QVERIFY(m_server->port() != blocker.serverPort());
        // Ping reports the port actually bound, not the one asked for.
        QCOMPARE(json(httpRequest("GET", url("/api/ping"))).value("port").toInt(), m_server->port());
    }
};

// Runs the fixture with a QCoreApplication, no GUI.
QTEST_GUILESS_MAIN(TestSyncServer)
#include "tst_SyncServer.moc"
