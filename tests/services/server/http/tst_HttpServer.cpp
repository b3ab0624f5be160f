/*
 * Exercises HttpServer end to end over loopback sockets: pipelined keep-alive requests, chunked
 * and expect-continue bodies, HEAD, unknown routes, header and connection limits, and file ranges
 * sent to slow, vanishing or TLS clients. Every test starts a fresh server from routes(), through
 * startServer() or as a TlsServer, and cleanup() destroys it. initTestCase() writes big.bin once
 * and keeps the same bytes in m_fileBytes, so each received body is compared with the matching
 * slice of that array.
 */
#include "services/server/http/HttpServer.h"
#include "support/HttpTestClient.h"
#include "support/TestWait.h"

#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/socket.h>

using namespace nv;
using namespace nv::test;

namespace {

// Bigger than the socket buffers of both ends together, so a slow reader makes the server wait for room.
constexpr qint64 kFileSize = 12 * 1024 * 1024 + 123;

// Streams the body into memory, refusing requests that carry "x-refuse".
class RecordingHandler : public HttpHandler
{
public:
    // The counter belongs to the test object, which outlives every handler the /echo factory
    // makes, so the raw pointer stays valid.
    explicit RecordingHandler(int *consumedBytes) : m_consumed(consumedBytes) {}
    // Runs on the head alone: a returned response refuses the request, and nullopt accepts it and
    // lets the body flow into consume().
    std::optional<HttpResponse> begin(const HttpRequest &request) override
    {
        // Any request carrying this header is refused, whatever its value; the refusal test
        // expects this JSON error and no Continue.
        if (request.header("x-refuse"))
            return HttpResponse::error(403, QStringLiteral("refused"));
        return std::nullopt;
    }
    // Counts and keeps every piece of body it is handed; it returns true each time, so this
    // handler never ends a body early.
    bool consume(QByteArrayView data) override
    {
        *m_consumed += int(data.size());
        m_body.append(data.data(), data.size());
        return true;
    }
    // Reports the size and at most the first 32 body bytes, e.g. a 5-byte body "abcde" gives "got
    // 5:abcde".
    QCoro::Task<HttpResponse> finish() override { co_return HttpResponse::text(200, "got " + QByteArray::number(m_body.size()) + ":" + m_body.left(32)); }

private:
    int *m_consumed;
    QByteArray m_body;
};

// Serves through TLS, as the cloud service does.
class TlsServer : public HttpServer
{
public:
    // Keeps the default limits and the same log prefix, so it differs from the plain server only
    // in its listener.
    TlsServer(QSslConfiguration configuration, HttpRouter router)
        : HttpServer(std::move(router), HttpLimits{}, QStringLiteral("[Test] "))
        , m_configuration(std::move(configuration))
    {
    }

protected:
    // Accepted connections come from a QSslServer carrying the test certificate, so every response
    // passes through TLS.
    std::unique_ptr<QTcpServer> createListener() override
    {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(m_configuration);
        return server;
    }

private:
    QSslConfiguration m_configuration;
};

// A raw client that reads at its own pace: with small kernel and Qt buffers it takes at most 64 KiB per turn of
// the event loop, less than the server sends, so the server keeps finding the socket full.
struct SlowReader
{
    QTcpSocket socket;
    QByteArray received; // read and not yet taken as a response

    // Returns false when the connection does not come up within 10 s; both buffers are shrunk only
    // once connected.
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return false;
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        socket.setReadBufferSize(64 * 1024);
        return true;
    }

    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    // Reads until `count` bytes are here or the server has closed the connection.
    void readUntil(qsizetype count, int timeoutMs = 60000)
    {
        waitFor([&] {
            received += socket.readAll();
            // Stops early on a closed connection with nothing left to read, so a short body does
            // not wait out the whole timeout.
            return received.size() >= count || (!connected() && socket.bytesAvailable() == 0);
        }, timeoutMs);
    }

    // Takes the next response off the front: its head and as much of its body as came (content-length framing).
    std::pair<QByteArray, QByteArray> takeResponse()
    {
        waitFor([&] {
            received += socket.readAll();
            // Either the end of a head arrived or the server closed the connection.
            return received.contains("\r\n\r\n") || !connected();
        });
        // With no head, indexOf gives -1 and headEnd is 3, so the check below returns an empty
        // pair.
        const qsizetype headEnd = received.indexOf("\r\n\r\n") + 4;
        if (headEnd < 4)
            return {};
        const QByteArray head = received.left(headEnd);
        // Matches the lower-case header name as the server writes it. With none, at is -1 + 16 =
        // 15 and the length is 0; for "content-length: 1000\r\n" the digits up to the next CRLF
        // give 1000.
        const qsizetype at = head.indexOf("content-length: ") + 16;
        const qint64 length = at < 16 ? 0 : head.mid(at, head.indexOf("\r\n", at) - at).toLongLong();
        readUntil(headEnd + length);
        const QByteArray body = received.mid(headEnd, length);
        // Removes only this response's head and the body bytes that came, so a pipelined second
        // response stays at the front of received.
        received.remove(0, headEnd + body.size());
        return {head, body};
    }
};

// A self-signed certificate for 127.0.0.1 made by the openssl program; nullopt when there is none.
std::optional<QSslConfiguration> makeTlsConfiguration(const QTemporaryDir &dir)
{
    // Both files live in the test's temporary directory and go away with it.
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                              QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                              QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    // A missing program, a run longer than 60 s or a non-zero exit all give nullopt, and the TLS
    // test then skips.
    if (!openssl.waitForStarted(10000) || !openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(key);
    if (!keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(QSslCertificate::fromPath(cert));
    // Loaded as an EC key in PEM, matching the -newkey ec request above.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    return configuration;
}

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT
private:
    // Replaced by each test and reset in cleanup(), so no server or its port survives into the
    // next test.
    std::unique_ptr<HttpServer> m_server;
    int m_consumed = 0;
    QTemporaryDir m_dir;
    // Same bytes as big.bin on disk; file responses are compared with slices of it.
    QByteArray m_fileBytes;

    // Built anew on each start because the server takes the router by move.
    HttpRouter routes()
    {
        HttpRouter router;
        router.addBuffered("GET", QStringLiteral("/hello"), [](HttpRequest r) -> QCoro::Task<HttpResponse> {
            // The query value arrives decoded: "a+b" gives "a b" and "%C3%A9" gives "é". Without a
            // name the body is "hello ", 6 bytes, which the HEAD test expects as content-length.
            co_return HttpResponse::text(200, "hello " + r.queryValue(QStringLiteral("name")).value_or(QString()).toUtf8());
        });
        // The factory makes a fresh handler per request, so bodies of pipelined requests never
        // mix.
        router.add("POST", QStringLiteral("/echo"), [this] { return std::make_unique<RecordingHandler>(&m_consumed); });
        const QString big = m_dir.filePath(QStringLiteral("big.bin"));
        const QString shrinking = m_dir.filePath(QStringLiteral("shrinking.bin"));
        // Any name other than shrinking.bin serves big.bin; a missing or non-numeric offset or
        // length becomes 0.
        router.addBuffered("GET", QStringLiteral("/file"), [big, shrinking](HttpRequest r) -> QCoro::Task<HttpResponse> {
            const QString path = r.queryValue(QStringLiteral("name")) == QStringLiteral("shrinking.bin") ? shrinking : big;
            const qint64 offset = r.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toLongLong();
            const qint64 length = r.queryValue(QStringLiteral("length")).value_or(QStringLiteral("0")).toLongLong();
            co_return HttpResponse::fileRange(path, offset, length);
        });
        return router;
    }

    quint16 startServer(const HttpLimits &limits = {})
    {
        m_server = std::make_unique<HttpServer>(routes(), limits, QStringLiteral("[Test] "));
        // Port 0 lets the system pick; 0 is returned on failure so QVERIFY(port) catches it.
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

private slots:
    void initTestCase()
    {
        // Filled once for the whole run; every file test reads this content back from big.bin.
        m_fileBytes.resize(kFileSize);
        for (qsizetype i = 0; i < m_fileBytes.size(); ++i)
            m_fileBytes[i] = char((i * 131) ^ (i >> 9));
        QFile f(m_dir.filePath(QStringLiteral("big.bin")));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(m_fileBytes) == m_fileBytes.size());
    }

    void init()
    {
        // Cleared before each test so refusalNeverReadsTheBody sees only its own body bytes.
        m_consumed = 0;
        // QtTest ignores SIGPIPE; the application does not, and a write to a broken pipe must not end it.
        std::signal(SIGPIPE, SIG_DFL);
    }
    void cleanup() { m_server.reset(); }

    void keepAliveServesRequestsInTurn()
    {
        const quint16 port = startServer();
        QVERIFY(port);
        // Three requests in one write on one connection; only the last asks to close, so the reply
        // ends when all three are answered.
        const QByteArray reply = rawExchange(port, "GET /hello?name=a+b HTTP/1.1\r\nHost: x\r\n\r\n"
                                                   "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"
                                                   "GET /hello?name=%C3%A9 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QCOMPARE(reply.count("HTTP/1.1 200 OK"), 3);
        QVERIFY(reply.contains("hello a b"));
        QVERIFY(reply.contains("got 5:abcde"));
        QVERIFY(reply.contains(QString::fromUtf8("hello é").toUtf8()));
        // The é greeting coming last shows the answers arrive in request order.
        QVERIFY(reply.endsWith(QString::fromUtf8("hello é").toUtf8()));
    }

    void chunkedBodyIsStreamed()
    {
        const quint16 port = startServer();
        // Chunks of 3 and 4 bytes end at the zero-size chunk, so the handler sees 7 bytes.
        const QByteArray reply = rawExchange(port, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                                   "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
        QVERIFY2(reply.contains("got 7:abcdefg"), reply.constData());
    }

    void headAnswersLikeGetWithoutBody_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("length");
        QTest::newRow("body in memory") << QByteArray("/hello") << QByteArray("6");
        QTest::newRow("file") << QByteArray("/file?offset=0&length=1000") << QByteArray("1000");
    }
    void headAnswersLikeGetWithoutBody()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, length);
        const quint16 port = startServer();
        // The next response on the connection follows the head at once.
        const QByteArray reply = rawExchange(port, "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"
                                                   "GET /hello?name=z HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY(reply.startsWith("HTTP/1.1 200 OK"));
        // Were a body written after the HEAD head, the bytes after it would not start with the
        // second status line.
        const qsizetype headEnd = reply.indexOf("\r\n\r\n") + 4;
        QVERIFY(reply.left(headEnd).contains("content-length: " + length + "\r\n"));
        QVERIFY2(reply.mid(headEnd).startsWith("HTTP/1.1 200 OK"), reply.constData());
        QVERIFY(reply.endsWith("hello z"));
    }

    void unknownRoutes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown path") << QByteArray("GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // The path exists but only for POST, and PUT still gets 404 rather than another status.
        QTest::newRow("wrong method") << QByteArray("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
        // /hello/x does not match /hello, so a route matches the whole path, not a prefix.
        QTest::newRow("query does not match") << QByteArray("GET /hello/x?y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    void unknownRoutes()
    {
        QFETCH(QByteArray, request);
        const QByteArray reply = rawExchange(startServer(), request);
        QVERIFY(reply.startsWith("HTTP/1.1 404"));
        // The 404 body follows the head directly, with nothing after it.
        QVERIFY(reply.endsWith("\r\n\r\nRoute not found"));
    }

    void protocolLimits_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        // One 20000-byte header line and 150 separate headers both get 431 under the default
        // limits.
        QTest::newRow("header too large") << "GET /hello HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n" << QByteArray("431");
        QByteArray many = "GET /hello HTTP/1.1\r\n";
        for (int i = 0; i < 150; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many headers") << many + "\r\n" << QByteArray("431");
        QTest::newRow("garbage") << QByteArray("HELLO THERE\r\n\r\n") << QByteArray("400");
        // "zz" is not a hexadecimal chunk size, so the body cannot be framed and the answer is
        // 400.
        QTest::newRow("bad chunk") << QByteArray("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << QByteArray("400");
    }
    void protocolLimits()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const quint16 port = startServer();
        const QByteArray reply = rawExchange(port, request);
        QVERIFY2(reply.startsWith("HTTP/1.1 " + status), reply.left(200).constData());
        // The server goes on serving.
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/hello").arg(port)).status, 200);
    }

    void slowHeadTimesOutAndIdleConnectionCloses()
    {
        HttpLimits limits;
        // A 300 ms limit lets the truncated head below time out quickly.
        limits.headerTimeoutMs = 300;
        const quint16 port = startServer(limits);
        // The head stops mid-header, so only the timeout can end it; the first 12 bytes of the
        // answer are the status line start "HTTP/1.1 408".
        QCOMPARE(rawExchange(port, "GET /hello HTTP/1.1\r\nHo").left(12), QByteArray("HTTP/1.1 408"));
        // An idle connection that never sent a byte is closed without an answer.
        QCOMPARE(rawExchange(port, QByteArray()), QByteArray());
    }

    void connectionCapAnswers503()
    {
        HttpLimits limits;
        // a and b take both slots, the third connection gets 503, and once a aborts a new one is
        // served again.
        limits.maxConnections = 2;
        const quint16 port = startServer(limits);
        QTcpSocket a, b;
        a.connectToHost(QHostAddress::LocalHost, port);
        b.connectToHost(QHostAddress::LocalHost, port);
        // Waiting until both are counted makes sure the third connection arrives only after the
        // cap is reached.
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 2; }));
        const QByteArray refused = rawExchange(port, "GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY2(refused.startsWith("HTTP/1.1 503"), refused.constData());
        a.abort();
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 1; }));
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/hello").arg(port)).status, 200);
    }

    void expectContinue()
    {
        const quint16 port = startServer();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        // Only the head is sent; the body waits for the server's interim answer.
        socket.write("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
        QByteArray got;
        QVERIFY(waitFor([&] { got += socket.readAll(); return got.contains("\r\n\r\n"); }));
        // The interim answer stands alone, with nothing of the final response yet.
        QCOMPARE(got, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        socket.write("xyz");
        QVERIFY(waitFor([&] { got += socket.readAll(); return got.contains("got 3:xyz"); }));
    }

    void refusalNeverReadsTheBody()
    {
        const quint16 port = startServer();
        // 100000 bytes are announced but none are sent; the refusal from begin() comes without a
        // Continue, and consume() is never called.
        const QByteArray reply = rawExchange(port, "POST /echo HTTP/1.1\r\nHost: x\r\nx-refuse: 1\r\nContent-Length: 100000\r\n"
                                                   "Expect: 100-continue\r\n\r\n");
        QVERIFY2(reply.startsWith("HTTP/1.1 403"), reply.constData());
        QVERIFY(!reply.contains("100 Continue"));
        QVERIFY(reply.endsWith("{\"error\":\"refused\"}"));
        QCOMPARE(m_consumed, 0);
    }

    void fileRangesStreamFromDisk_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::newRow("whole") << qint64(0) << kFileSize;
        QTest::newRow("middle") << qint64(1000001) << qint64(3000000);
        // An empty range at offset 7 gives content-length 0 and an empty body.
        QTest::newRow("empty") << qint64(7) << qint64(0);
    }
    void fileRangesStreamFromDisk()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        const quint16 port = startServer();
        const auto r = httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/file?offset=%2&length=%3").arg(port).arg(offset).arg(length));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-length").toLongLong(), length);
        QVERIFY(r.body == m_fileBytes.mid(offset, length));
    }

    void halfClosedClientIsTreatedAsGone()
    {
        // Qt closes a socket at end of input, so a client that shuts its sending side after a request gets
        // no answer; a body it left unfinished is aborted and the server goes on serving.
        const quint16 port = startServer();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        // Only 3 of the 10 announced bytes are sent before the sending side is shut.
        socket.write("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
        QVERIFY(socket.waitForBytesWritten(5000));
        QCOMPARE(::shutdown(int(socket.socketDescriptor()), SHUT_WR), 0);
        // The server drops the connection instead of waiting for the other 7 bytes.
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 0; }));
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/hello").arg(port)).status, 200);
    }

    // The socket fills again and again while a slow client reads; a second request sent at once is answered on the
    // same connection, after the whole first body.
    void filesReachSlowReaders_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::newRow("whole") << qint64(0) << kFileSize;
        QTest::newRow("middle") << qint64(3000001) << qint64(7000003);
    }
    void filesReachSlowReaders()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        SlowReader client;
        QVERIFY(client.open(startServer()));
        // Two requests in one write; the second, 100000 bytes at offset 5, must wait until the
        // whole first body is sent.
        client.socket.write(QStringLiteral("GET /file?offset=%1&length=%2 HTTP/1.1\r\nHost: x\r\n\r\n").arg(offset).arg(length).toLatin1()
                            + "GET /file?offset=5&length=100000 HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::qWait(300); // the server fills the socket before much is read
        // The first body is read by its content-length, leaving the second response in received
        // for the next call.
        const auto [head, body] = client.takeResponse();
        QVERIFY2(head.startsWith("HTTP/1.1 200 OK"), head.constData());
        QCOMPARE(qint64(body.size()), length);
        QVERIFY(body == m_fileBytes.mid(offset, length));
        const auto [nextHead, nextBody] = client.takeResponse();
        QVERIFY2(nextHead.contains("connection: keep-alive"), nextHead.constData());
        QVERIFY(nextBody == m_fileBytes.mid(5, 100000));
        // Nothing beyond the two responses arrived, and the connection stays open after them.
        QVERIFY(client.received.isEmpty());
        QVERIFY(client.connected());
    }

    // A file cut short while it is sent ends the response at its new end, and the connection closes: nothing else
    // tells the client that the body is short.
    void fileCutShortEndsTheResponse()
    {
        const QString path = m_dir.filePath(QStringLiteral("shrinking.bin"));
        QFile file(path);
        // A fresh full-size copy, so the truncation below never touches big.bin.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_fileBytes) == kFileSize);
        file.close();
        const quint16 port = startServer();
        SlowReader client;
        QVERIFY(client.open(port));
        // The whole size is requested, so the head announces kFileSize even though fewer bytes
        // will follow.
        client.socket.write("GET /file?name=shrinking.bin&offset=0&length=" + QByteArray::number(kFileSize) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        client.readUntil(1024 * 1024);
        QTest::qWait(300); // the server fills the socket and waits for room
        // By now about 1 MiB was read and at most the socket buffers (a few MiB) hold more: the cut is ahead.
        constexpr qint64 kCut = 8 * 1024 * 1024;
        // Truncated to 8 MiB while the server is still sending from an earlier part.
        QVERIFY(QFile::resize(path, kCut));
        // Asks for more than can ever come, so it returns only when the server closes the
        // connection.
        client.readUntil(kFileSize + 4096);
        QVERIFY(!client.connected());
        const qsizetype headEnd = client.received.indexOf("\r\n\r\n") + 4;
        QVERIFY(client.received.left(headEnd).contains("content-length: " + QByteArray::number(kFileSize) + "\r\n"));
        // Exactly 8388608 body bytes arrive despite the larger content-length, and the closed
        // connection is what marks the body as short.
        QCOMPARE(qint64(client.received.size() - headEnd), kCut);
        QVERIFY(client.received.mid(headEnd) == m_fileBytes.left(kCut));
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/hello").arg(port)).status, 200);
    }

    void clientGoneMidResponseIsCleanedUp_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<bool>("closeSendingFirst");
        // 2 MiB of trailing bytes fill the server's read buffer, so it stops reading.
        QTest::addColumn<int>("trailingBytes"); // sent after the request; beyond the read buffer, the server stops reading
        QTest::newRow("after the first bytes") << 0 << false << 0;
        QTest::newRow("while the server waits for room") << 300 << false << 0;
        // The server only learns of it when sending: the reset of a half-closed connection is a broken pipe.
        QTest::newRow("half-closed, then reset, server not reading") << 300 << true << 2 * 1024 * 1024;
    }
    void clientGoneMidResponseIsCleanedUp()
    {
        QFETCH(int, pauseMs);
        QFETCH(bool, closeSendingFirst);
        QFETCH(int, trailingBytes);
        const quint16 port = startServer();
        {
            SlowReader client;
            QVERIFY(client.open(port));
            client.socket.write("GET /file?offset=0&length=" + QByteArray::number(kFileSize) + " HTTP/1.1\r\nHost: x\r\n\r\n"
                                + QByteArray(trailingBytes, 'x'));
            // The request is fully written and the response has begun before the client pauses or
            // goes away.
            QVERIFY(waitFor([&] { return client.socket.bytesAvailable() > 0 && client.socket.bytesToWrite() == 0; }));
            QTest::qWait(pauseMs);
            if (closeSendingFirst) {
                // Shuts only the client's sending side; the abort below then resets the
                // half-closed connection.
                QCOMPARE(::shutdown(int(client.socket.socketDescriptor()), SHUT_WR), 0);
                QTest::qWait(200);
            }
            client.socket.abort();
        }
        // The server must notice the vanished client and drop its connection while a large file is
        // still unsent.
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 0; }));
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/hello").arg(port)).status, 200);
    }

    // Over TLS a file is encrypted like any other body, never written to the socket beneath.
    void filesGoThroughTls()
    {
        const auto tls = makeTlsConfiguration(m_dir);
        if (!tls)
            QSKIP("the openssl program is not installed");
        // Replaces the plain server; cleanup() destroys it like any other.
        m_server = std::make_unique<TlsServer>(*tls, routes());
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        QSslSocket client;
        // The certificate is self-signed, so the client skips peer verification.
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_server->serverPort());
        QVERIFY(waitFor([&] { return client.isEncrypted(); }, 20000));
        // The range runs from offset 7 to the end of the file; Connection: close makes the server
        // close afterwards, which ends the wait below.
        client.write("GET /file?offset=7&length=" + QByteArray::number(kFileSize - 7) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray reply;
        QVERIFY(waitFor([&] {
            reply += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        }, 60000));
        // Bytes may still be buffered after the state turns unconnected.
        reply += client.readAll();
        const qsizetype headEnd = reply.indexOf("\r\n\r\n") + 4;
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK"), reply.left(200).constData());
        // The decrypted body must equal the file from offset 7, showing the range went through the
        // TLS layer.
        QVERIFY(reply.mid(headEnd) == m_fileBytes.mid(7));
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_HttpServer.moc"
