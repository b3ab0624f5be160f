#include "services/server/http/HttpServer.h"
#include "support/HttpTestClient.h"
#include "support/TestWait.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

using namespace nv;
using namespace nv::test;

namespace {

// Streams the body into memory, refusing requests that carry "x-refuse".
class RecordingHandler : public HttpHandler
{
public:
    explicit RecordingHandler(int *consumedBytes) : m_consumed(consumedBytes) {}
    std::optional<HttpResponse> begin(const HttpRequest &request) override
    {
        if (request.header("x-refuse"))
            return HttpResponse::error(403, QStringLiteral("refused"));
        return std::nullopt;
    }
    bool consume(QByteArrayView data) override
    {
        *m_consumed += int(data.size());
        m_body.append(data.data(), data.size());
        return true;
    }
    QCoro::Task<HttpResponse> finish() override { co_return HttpResponse::text(200, "got " + QByteArray::number(m_body.size()) + ":" + m_body.left(32)); }

private:
    int *m_consumed;
    QByteArray m_body;
};

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<HttpServer> m_server;
    int m_consumed = 0;
    QTemporaryDir m_dir;
    QByteArray m_fileBytes;

    quint16 startServer(const HttpLimits &limits = {})
    {
        HttpRouter router;
        router.addBuffered("GET", QStringLiteral("/hello"), [](HttpRequest r) -> QCoro::Task<HttpResponse> {
            co_return HttpResponse::text(200, "hello " + r.queryValue(QStringLiteral("name")).value_or(QString()).toUtf8());
        });
        router.add("POST", QStringLiteral("/echo"), [this] { return std::make_unique<RecordingHandler>(&m_consumed); });
        const QString path = m_dir.filePath(QStringLiteral("big.bin"));
        router.addBuffered("GET", QStringLiteral("/file"), [path](HttpRequest r) -> QCoro::Task<HttpResponse> {
            const qint64 offset = r.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toLongLong();
            const qint64 length = r.queryValue(QStringLiteral("length")).value_or(QStringLiteral("0")).toLongLong();
            co_return HttpResponse::fileRange(path, offset, length);
        });
        m_server = std::make_unique<HttpServer>(std::move(router), limits, QStringLiteral("[Test] "));
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

private slots:
    void initTestCase()
    {
        m_fileBytes.resize(5 * 1024 * 1024 + 123);
        for (qsizetype i = 0; i < m_fileBytes.size(); ++i)
            m_fileBytes[i] = char((i * 131) ^ (i >> 9));
        QFile f(m_dir.filePath(QStringLiteral("big.bin")));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(m_fileBytes) == m_fileBytes.size());
    }

    void init() { m_consumed = 0; }
    void cleanup() { m_server.reset(); }

    void keepAliveServesRequestsInTurn()
    {
        const quint16 port = startServer();
        QVERIFY(port);
        const QByteArray reply = rawExchange(port, "GET /hello?name=a+b HTTP/1.1\r\nHost: x\r\n\r\n"
                                                   "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"
                                                   "GET /hello?name=%C3%A9 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QCOMPARE(reply.count("HTTP/1.1 200 OK"), 3);
        QVERIFY(reply.contains("hello a b"));
        QVERIFY(reply.contains("got 5:abcde"));
        QVERIFY(reply.contains(QString::fromUtf8("hello é").toUtf8()));
        QVERIFY(reply.endsWith(QString::fromUtf8("hello é").toUtf8()));
    }

    void chunkedBodyIsStreamed()
    {
        const quint16 port = startServer();
        const QByteArray reply = rawExchange(port, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                                   "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
        QVERIFY2(reply.contains("got 7:abcdefg"), reply.constData());
    }

    void headAnswersLikeGetWithoutBody()
    {
        const quint16 port = startServer();
        const QByteArray reply = rawExchange(port, "HEAD /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY(reply.startsWith("HTTP/1.1 200 OK"));
        QVERIFY(reply.contains("content-length: 6\r\n"));
        QVERIFY(reply.endsWith("\r\n\r\n"));
    }

    void unknownRoutes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("unknown path") << QByteArray("GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QTest::newRow("wrong method") << QByteArray("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
        QTest::newRow("query does not match") << QByteArray("GET /hello/x?y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    void unknownRoutes()
    {
        QFETCH(QByteArray, request);
        const QByteArray reply = rawExchange(startServer(), request);
        QVERIFY(reply.startsWith("HTTP/1.1 404"));
        QVERIFY(reply.endsWith("\r\n\r\nRoute not found"));
    }

    void protocolLimits_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("header too large") << "GET /hello HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n" << QByteArray("431");
        QByteArray many = "GET /hello HTTP/1.1\r\n";
        for (int i = 0; i < 150; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many headers") << many + "\r\n" << QByteArray("431");
        QTest::newRow("garbage") << QByteArray("HELLO THERE\r\n\r\n") << QByteArray("400");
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
        limits.headerTimeoutMs = 300;
        const quint16 port = startServer(limits);
        QCOMPARE(rawExchange(port, "GET /hello HTTP/1.1\r\nHo").left(12), QByteArray("HTTP/1.1 408"));
        // An idle connection that never sent a byte is closed without an answer.
        QCOMPARE(rawExchange(port, QByteArray()), QByteArray());
    }

    void connectionCapAnswers503()
    {
        HttpLimits limits;
        limits.maxConnections = 2;
        const quint16 port = startServer(limits);
        QTcpSocket a, b;
        a.connectToHost(QHostAddress::LocalHost, port);
        b.connectToHost(QHostAddress::LocalHost, port);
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
        socket.write("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
        QByteArray got;
        QVERIFY(waitFor([&] { got += socket.readAll(); return got.contains("\r\n\r\n"); }));
        QCOMPARE(got, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        socket.write("xyz");
        QVERIFY(waitFor([&] { got += socket.readAll(); return got.contains("got 3:xyz"); }));
    }

    void refusalNeverReadsTheBody()
    {
        const quint16 port = startServer();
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
        QTest::newRow("whole") << qint64(0) << qint64(5 * 1024 * 1024 + 123);
        QTest::newRow("middle") << qint64(1000001) << qint64(3000000);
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
        socket.write("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
        QVERIFY(socket.waitForBytesWritten(5000));
        QCOMPARE(::shutdown(int(socket.socketDescriptor()), SHUT_WR), 0);
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 0; }));
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/hello").arg(port)).status, 200);
    }

    void clientGoneMidResponseIsCleanedUp()
    {
        const quint16 port = startServer();
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket.waitForConnected(5000));
            socket.write("GET /file?offset=0&length=5242880 HTTP/1.1\r\nHost: x\r\n\r\n");
            QVERIFY(waitFor([&] { return socket.bytesAvailable() > 0; }));
            socket.abort();
        }
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 0; }));
    }
};

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_HttpServer.moc"
