/*
 * Drives a CloudServer over real loopback HTTP, WebSocket and TLS connections and checks what it
 * answers: host announce and lookup by vault token, punch requests and their expiry, per-vault
 * swarm lists, relay host status, update files served from a data folder, and keeping tokens out
 * of the log. Most tests start a server on an OS-chosen port through start(), and cleanup()
 * destroys it after each test, so stored hosts, punches and relay sessions never carry over.
 * url(), post() and get() aim requests at whatever port that server got, and hostAnnounce() and
 * swarmAnnounce() build the announce bodies. Timing tests shrink CloudLimits fields so expiries
 * fall well inside the wait ceilings.
 */
#include "CloudServer.h"
#include "CloudTestPeers.h"
#include "TlsHttpServer.h"
#include "support/HttpTestClient.h"
#include "support/TestSandbox.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace nv;
using namespace nv::cloud;
using namespace nv::test;

namespace {

// Vault key used by nearly every request; lookups with other tokens show isolation, and the log
// test searches every captured line for this exact string.
const QString kToken = QStringLiteral("norvale_vault_1700000000000_654321");

// A body that is not a JSON object parses to an empty object, so later value() lookups give
// undefined values instead of failing.
QJsonObject jsonOf(const HttpResult &r) { return QJsonDocument::fromJson(r.body).object(); }

// Compact form, so the request body is the object with no added whitespace.
QByteArray body(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Sent with every POST and also with the GET rows of the malformed-request test.
const QList<QPair<QByteArray, QByteArray>> kJson = {{"content-type", "application/json"}};

// Global because qInstallMessageHandler takes a plain function pointer, which cannot capture test
// state.
QStringList g_log;
// Keeps only the message text; type and context are dropped, since the log test only searches the
// text.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message) { g_log.append(message); }

} // namespace

class TestCloudServer : public QObject
{
    Q_OBJECT
private:
    // Replaced by each start() and reset in cleanup(), which closes the listening port and drops
    // all in-memory state before the next test.
    std::unique_ptr<CloudServer> m_server;
    // Outlives single tests; only the update-file test writes into it.
    QTemporaryDir m_data;

    // Requires a started server: the port is read back from it because start() asks for port 0.
    QString url(const QString &pathAndQuery) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(pathAndQuery); }

    // Returns false when listen fails; the error text is discarded, so a failure shows only as the
    // QVERIFY around start().
    bool start(const CloudLimits &limits = {}, const QString &data = QString())
    {
        m_server = std::make_unique<CloudServer>(limits, data);
        QString error;
        // Port 0 lets the OS pick a free port; std::nullopt means no TLS, so plain HTTP and WS.
        return m_server->listen(QHostAddress::LocalHost, 0, std::nullopt, &error);
    }

    HttpResult post(const QString &path, const QJsonObject &o) { return httpRequest("POST", url(path), kJson, body(o)); }
    HttpResult get(const QString &pathAndQuery) { return httpRequest("GET", url(pathAndQuery)); }

    // The udpPort and wanPort values here come back in the host, punch and wanAddress checks
    // below.
    QJsonObject hostAnnounce(const QString &token = kToken) const
    {
        return {{QStringLiteral("vaultToken"), token}, {QStringLiteral("deviceName"), QStringLiteral("studio-pc")},
                {QStringLiteral("role"), QStringLiteral("host")}, {QStringLiteral("lanAddress"), QStringLiteral("192.168.1.20:8765")},
                {QStringLiteral("ipv6Address"), QString()}, {QStringLiteral("wanPort"), 8765}, {QStringLiteral("udpPort"), 40123},
                {QStringLiteral("upnpEnabled"), true}};
    }

    // The wanPort argument feeds both lanAddress and wanPort; for 9000 the server should report
    // wanAddress as the caller's source IP plus 9000.
    QJsonObject swarmAnnounce(const QString &peerId, int wanPort) const
    {
        return {{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("peerId"), peerId},
                {QStringLiteral("deviceName"), peerId + QStringLiteral("-name")}, {QStringLiteral("role"), QStringLiteral("desktop")},
                {QStringLiteral("lanAddress"), QStringLiteral("10.0.0.5:%1").arg(wanPort)}, {QStringLiteral("wanPort"), wanPort},
                {QStringLiteral("udpPort"), 8765}, {QStringLiteral("ipv6Address"), QString()},
                {QStringLiteral("totalFiles"), 12}, {QStringLiteral("totalBytes"), 3400}};
    }

private slots:
    // Runs after every test function and every data row, so each row gets a new server.
    void cleanup() { m_server.reset(); }

    // The host's announce is stored with the address it came from, and a phone reads it back by token.
    void announcedHostIsFoundByToken()
    {
        QVERIFY(start());
        const HttpResult announced = post(QStringLiteral("/api/p2p/announce"), hostAnnounce());
        QCOMPARE(announced.status, 200);
        // The server reports the source address it saw; the test connects from loopback, so that
        // is 127.0.0.1.
        QCOMPARE(jsonOf(announced).value(QLatin1String("publicIp")).toString(), QStringLiteral("127.0.0.1"));

        const QJsonObject host = jsonOf(get(QStringLiteral("/api/p2p/host?vaultToken=") + kToken));
        QCOMPARE(host.value(QLatin1String("status")).toString(), QStringLiteral("ok"));
        QCOMPARE(host.value(QLatin1String("lanAddress")).toString(), QStringLiteral("192.168.1.20:8765"));
        // Built from the observed source IP and the announced wanPort 8765, not from the announced
        // LAN address.
        QCOMPARE(host.value(QLatin1String("wanAddress")).toString(), QStringLiteral("127.0.0.1:8765"));
        QCOMPARE(host.value(QLatin1String("udpPort")).toInt(), 40123);
        // No relay WebSocket has connected for this token yet.
        QCOMPARE(host.value(QLatin1String("relayHostOnline")).toBool(), false);
        QCOMPARE(get(QStringLiteral("/api/p2p/host?vaultToken=other")).status, 404);
        // Exactly one host is stored; the 404 lookup above added nothing.
        QCOMPARE(m_server->announcedHosts(), 1);
    }

    // Each row is one request the server must refuse with 400 and an error text.
    void malformedRequestsAnswer400_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // A 300-character deviceName, longer than the server accepts for that field.
        const QByteArray longName = body({{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("deviceName"), QString(300, QLatin1Char('n'))}});
        QTest::newRow("announce not json") << QByteArray("POST") << QStringLiteral("/api/p2p/announce") << QByteArray("{oops");
        QTest::newRow("announce array") << QByteArray("POST") << QStringLiteral("/api/p2p/announce") << QByteArray("[1]");
        QTest::newRow("announce without token") << QByteArray("POST") << QStringLiteral("/api/p2p/announce") << QByteArray("{\"udpPort\":1}");
        QTest::newRow("announce field too long") << QByteArray("POST") << QStringLiteral("/api/p2p/announce") << longName;
        QTest::newRow("punch without port") << QByteArray("POST") << QStringLiteral("/api/p2p/punch") << body({{QStringLiteral("vaultToken"), kToken}});
        // 70000 is above the largest port number, 65535.
        QTest::newRow("punch port out of range") << QByteArray("POST") << QStringLiteral("/api/p2p/punch")
                                                 << body({{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("udpPort"), 70000}});
        QTest::newRow("swarm without peer id") << QByteArray("POST") << QStringLiteral("/api/p2p/swarm/announce")
                                               << body({{QStringLiteral("vaultToken"), kToken}});
        QTest::newRow("punch-status without token") << QByteArray("GET") << QStringLiteral("/api/p2p/punch-status") << QByteArray();
        // An empty query value must be treated like a missing token.
        QTest::newRow("relay status empty token") << QByteArray("GET") << QStringLiteral("/api/relay/status?vaultToken=") << QByteArray();
        QTest::newRow("host without token") << QByteArray("GET") << QStringLiteral("/api/p2p/host") << QByteArray();
    }

    void malformedRequestsAnswer400()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QVERIFY(start());
        const HttpResult r = httpRequest(method, url(path), kJson, body);
        QCOMPARE(r.status, 400);
        QVERIFY(!jsonOf(r).value(QLatin1String("error")).toString().isEmpty());
        // A rejected announce must not leave a stored host behind.
        QCOMPARE(m_server->announcedHosts(), 0);
    }

    // A phone asks for a punch; the host's poll sees the phone's address as the service saw it, for a while.
    void punchRequestIsActiveForAShortTime()
    {
        CloudLimits limits;
        // Short lifetime so the expiry wait at the end stays brief.
        limits.punchActiveMs = 1500;
        QVERIFY(start(limits));
        // Before any punch the answer is exactly {"active": false}, with no other fields.
        QCOMPARE(jsonOf(get(QStringLiteral("/api/p2p/punch-status?vaultToken=") + kToken)), (QJsonObject{{QStringLiteral("active"), false}}));
        // The host is announced first so the punch answer can include the host's UDP port.
        QCOMPARE(post(QStringLiteral("/api/p2p/announce"), hostAnnounce()).status, 200);

        const QJsonObject asked = jsonOf(post(QStringLiteral("/api/p2p/punch"),
                                              {{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("udpPort"), 51000}}));
        QCOMPARE(asked.value(QLatin1String("clientPublicIp")).toString(), QStringLiteral("127.0.0.1"));
        // 40123 is the udpPort from hostAnnounce().
        QCOMPARE(asked.value(QLatin1String("host")).toObject().value(QLatin1String("udpPort")).toInt(), 40123);

        const QJsonObject status = jsonOf(get(QStringLiteral("/api/p2p/punch-status?vaultToken=") + kToken));
        QCOMPARE(status.value(QLatin1String("active")).toBool(), true);
        QCOMPARE(status.value(QLatin1String("clientPublicIp")).toString(), QStringLiteral("127.0.0.1"));
        // 51000 is the port the phone gave in its punch request.
        QCOMPARE(status.value(QLatin1String("clientUdpPort")).toInt(), 51000);
        // Another vault sees nothing.
        QCOMPARE(jsonOf(get(QStringLiteral("/api/p2p/punch-status?vaultToken=someone_else"))).value(QLatin1String("active")).toBool(), false);
        // Polls until the punch is no longer active; the 15 s ceiling leaves ample room over the
        // 1500 ms window.
        QVERIFY(waitFor([&] { return !jsonOf(get(QStringLiteral("/api/p2p/punch-status?vaultToken=") + kToken)).value(QLatin1String("active")).toBool(); }, 15000));
    }

    void announcedHostExpires()
    {
        CloudLimits limits;
        // Short lifetime so the expiry is observed within the wait below.
        limits.announceLifetimeMs = 1500;
        QVERIFY(start(limits));
        QCOMPARE(post(QStringLiteral("/api/p2p/announce"), hostAnnounce()).status, 200);
        QCOMPARE(get(QStringLiteral("/api/p2p/host?vaultToken=") + kToken).status, 200);
        // The lookup stops finding the host once its lifetime has passed.
        QVERIFY(waitFor([&] { return get(QStringLiteral("/api/p2p/host?vaultToken=") + kToken).status == 404; }, 15000));
        // The sweep frees the memory too, not only the lookup.
        QVERIFY(waitFor([&] { return m_server->announcedHosts() == 0; }, 15000));
    }

    // Every member of the vault comes back, the caller marked isSelf, with its age and the address it came from.
    void swarmAnnounceListsTheVaultsMembers()
    {
        CloudLimits limits;
        // 800 ms online window, with a 900 ms wait below, so node_a is past the window when node_b
        // announces.
        limits.swarmOnlineMs = 800;
        QVERIFY(start(limits));
        QCOMPARE(post(QStringLiteral("/api/p2p/swarm/announce"), swarmAnnounce(QStringLiteral("node_a_000001"), 8765)).status, 200);
        QTest::qWait(900);
        const HttpResult r = post(QStringLiteral("/api/p2p/swarm/announce"), swarmAnnounce(QStringLiteral("node_b_000002"), 9000));
        QCOMPARE(r.status, 200);
        const QJsonObject answer = jsonOf(r);
        QCOMPARE(answer.value(QLatin1String("status")).toString(), QStringLiteral("ok"));
        const QJsonArray peers = answer.value(QLatin1String("peers")).toArray();
        QCOMPARE(peers.size(), 2);
        // The caller's own entry is expected first and the other member second.
        const QJsonObject self = peers.at(0).toObject();
        const QJsonObject other = peers.at(1).toObject();
        QCOMPARE(self.value(QLatin1String("peerId")).toString(), QStringLiteral("node_b_000002"));
        QCOMPARE(self.value(QLatin1String("isSelf")).toBool(), true);
        QCOMPARE(self.value(QLatin1String("wanAddress")).toString(), QStringLiteral("127.0.0.1:9000"));
        QCOMPARE(other.value(QLatin1String("isSelf")).toBool(), false);
        QCOMPARE(other.value(QLatin1String("deviceName")).toString(), QStringLiteral("node_a_000001-name"));
        QCOMPARE(other.value(QLatin1String("totalFiles")).toInt(), 12);
        // node_a announced at least 900 ms ago.
        QVERIFY(other.value(QLatin1String("ageMs")).toInteger() >= 900);
        // Offline because its age (at least 900 ms) exceeds swarmOnlineMs (800 ms).
        QCOMPARE(other.value(QLatin1String("isOnline")).toBool(), false);
        // node_b has only just announced, so its age is under the window.
        QVERIFY(self.value(QLatin1String("ageMs")).toInteger() < 800);
        // Another vault's list is its own.
        QJsonObject stranger = swarmAnnounce(QStringLiteral("node_c_000003"), 8765);
        // Same body, different token, so it lands in a separate vault.
        stranger.insert(QStringLiteral("vaultToken"), QStringLiteral("norvale_vault_1_2"));
        // Only node_c is in that vault, so the list has one entry.
        QCOMPARE(jsonOf(post(QStringLiteral("/api/p2p/swarm/announce"), stranger)).value(QLatin1String("peers")).toArray().size(), 1);
    }

    void relayStatusFollowsTheHost()
    {
        QVERIFY(start());
        const QString status = QStringLiteral("/api/relay/status?vaultToken=") + kToken;
        // No relay connection yet, so the host reads as offline.
        QCOMPARE(jsonOf(get(status)).value(QLatin1String("hostOnline")).toBool(), false);
        RelayPeer host;
        // A relay WebSocket opened in the host role for this token marks the host online.
        QVERIFY(host.open(relayUrl(m_server->port(), QStringLiteral("host"), kToken)));
        const QJsonObject online = jsonOf(get(status));
        QCOMPARE(online.value(QLatin1String("status")).toString(), QStringLiteral("ok"));
        QCOMPARE(online.value(QLatin1String("hostOnline")).toBool(), true);
        // Disconnect is noticed asynchronously, so the check below polls instead of reading once.
        host.socket.close();
        QVERIFY(waitFor([&] { return !jsonOf(get(status)).value(QLatin1String("hostOnline")).toBool(); }));
    }

    void updateFilesAreServedFromTheDataFolder()
    {
        // Manifest file, served later and also parsed as JSON by the server.
        QVERIFY(writeFile(m_data.filePath(QStringLiteral("desktop-version.json")), R"({"desktopVersionCode": 28})"));
        // 300 KiB body whose first byte differs; the byte comparison below checks the whole
        // payload arrives intact.
        QByteArray package(300 * 1024, 'z');
        package[0] = 'P';
        QVERIFY(writeFile(m_data.filePath(QStringLiteral("NorvaleDesktop-latest.zip")), package));
        // A dot-file in the data folder must not be served.
        QVERIFY(writeFile(m_data.filePath(QStringLiteral(".hidden")), "no"));
        // Default limits plus the data folder to serve from.
        QVERIFY(start({}, m_data.path()));

        HttpResult manifest = get(QStringLiteral("/desktop-version.json"));
        QCOMPARE(manifest.status, 200);
        QCOMPARE(jsonOf(manifest).value(QLatin1String("desktopVersionCode")).toInt(), 28);
        // startsWith allows a charset parameter after the media type.
        QVERIFY(manifest.header("content-type").startsWith("application/json"));
        const HttpResult zip = get(QStringLiteral("/NorvaleDesktop-latest.zip"));
        QCOMPARE(zip.status, 200);
        QCOMPARE(zip.body, package);
        QCOMPARE(zip.header("content-type"), QByteArray("application/zip"));
        QCOMPARE(get(QStringLiteral("/.hidden")).status, 404);
        // A path that tries to climb out of the data folder gets 404.
        QCOMPARE(get(QStringLiteral("/../etc/passwd")).status, 404);

        // The manifest is read per request: a broken edit answers 500, a removed one 404.
        QVERIFY(writeFile(m_data.filePath(QStringLiteral("desktop-version.json")), "not json"));
        // Content is checked per request, so invalid JSON now answers 500.
        QCOMPARE(get(QStringLiteral("/desktop-version.json")).status, 500);
        QVERIFY(QFile::remove(m_data.filePath(QStringLiteral("desktop-version.json"))));
        // With the file gone, the same path answers 404.
        QCOMPARE(get(QStringLiteral("/desktop-version.json")).status, 404);
    }

    // Whatever path a token takes through the service, no log line carries it.
    void vaultTokenNeverReachesTheLog()
    {
        // Cleared before the handler is installed, so only lines from this test are checked.
        g_log.clear();
        // The previous handler is kept so it can be restored before the assertions run.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        CloudLimits limits;
        // One client per token, so the third relay peer below is refused and that refusal is
        // logged too.
        limits.maxClientsPerToken = 1;
        QVERIFY(start(limits));
        // Results are ignored; these calls only produce log lines that may carry the token.
        post(QStringLiteral("/api/p2p/announce"), hostAnnounce());
        post(QStringLiteral("/api/p2p/punch"), {{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("udpPort"), 5000}});
        get(QStringLiteral("/api/p2p/punch-status?vaultToken=") + kToken);
        {
            EchoHost host;
            QVERIFY(host.open(relayUrl(m_server->port(), QStringLiteral("host"), kToken)));
            RelayPeer client;
            QVERIFY(client.open(relayUrl(m_server->port(), QStringLiteral("client"), kToken)));
            RelayPeer refused;
            // Refused because the one-client limit is already taken by the peer above.
            QVERIFY(!refused.open(relayUrl(m_server->port(), QStringLiteral("client"), kToken)));
            // Sends the token inside a relay payload as well, not just in the URL.
            client.socket.sendBinaryMessage(udp::encodeFileStart({{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("transferId"), 9}}));
            // One frame must come back through the relay before the block ends and closes all
            // three peers.
            QVERIFY(client.waitFrames(1));
        }
        // Waits until the sessions are gone so teardown log lines are captured before the handler
        // is restored.
        QVERIFY(waitFor([&] { return m_server->relay().sessionCount() == 0; }));
        // Restored before asserting, so test failures print through the normal handler.
        qInstallMessageHandler(previous);
        // At least five lines, so the token check below cannot pass on an almost empty log.
        QVERIFY(g_log.size() >= 5);
        for (const QString &line : std::as_const(g_log))
            QVERIFY2(!line.contains(kToken), qPrintable(line));
        // Logs should name the vault by a tag derived from the token key; at least one line must
        // contain it.
        const QString tag = tokenTag(tokenKey(kToken));
        QVERIFY(std::any_of(g_log.cbegin(), g_log.cend(), [&](const QString &l) { return l.contains(tag); }));
    }

    // With a certificate the same service answers HTTPS and WSS, the relay included.
    void tlsServesHttpsAndWss()
    {
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                                  QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                                  QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                                                  QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        // The test is skipped, not failed, when openssl cannot be started.
        if (!openssl.waitForStarted(10000))
            QSKIP("the openssl program is not installed");
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);

        QString error;
        // The error text is shown if the pair cannot be loaded.
        const auto tls = TlsHttpServer::loadPem(cert, key, &error);
        QVERIFY2(tls, qPrintable(error));
        // The certificate file given as the key must be rejected.
        QVERIFY(!TlsHttpServer::loadPem(cert, cert, &error));
        // Built directly instead of through start() because listen must receive the TLS settings.
        m_server = std::make_unique<CloudServer>(CloudLimits{}, QString());
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0, tls, &error));

        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        // The clients trust the generated certificate as their only CA, so verification succeeds
        // without disabling checks.
        client.setCaCertificates(QSslCertificate::fromPath(cert));
        RelayPeer host;
        host.socket.setSslConfiguration(client);
        // Same relay URL, but with the wss scheme on the TLS port.
        QVERIFY(host.open(relayUrl(m_server->port(), QStringLiteral("host"), kToken, QStringLiteral("wss"))));

        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/api/relay/status?vaultToken=%2").arg(m_server->port()).arg(kToken)));
        request.setSslConfiguration(client);
        QNetworkReply *reply = manager.get(request);
        // Waits up to 20 s for the TLS handshake and the reply.
        QVERIFY(waitFor([&] { return reply->isFinished(); }, 20000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The WSS host connection above shows as online through HTTPS.
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("hostOnline")).toBool(), true);
        reply->deleteLater();
        // Plain HTTP on the TLS port gets no answer.
        QVERIFY(!rawExchange(m_server->port(), "GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n", 3000).startsWith("HTTP/1.1 200"));
    }
};

// Runs under a QCoreApplication, with no GUI, which is enough for the sockets and event loop.
QTEST_GUILESS_MAIN(TestCloudServer)
#include "tst_CloudServer.moc"
