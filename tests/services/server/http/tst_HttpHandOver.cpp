#include "services/server/http/HttpServer.h"
#include "support/TestWait.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>

using namespace nv;
using namespace nv::test;

// A route may take the connection's socket over (a protocol upgrade): the new owner reads the request exactly
// as the client sent it, and the HTTP server lets go of the connection.
class TestHttpHandOver : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<HttpServer> m_server;
    QPointer<QTcpSocket> m_taken;

    quint16 start()
    {
        HttpRouter router;
        router.addBuffered("GET", QStringLiteral("/upgrade"), [this](HttpRequest) -> QCoro::Task<HttpResponse> {
            HttpResponse response;
            response.takeOver = [this](QTcpSocket *socket) { m_taken = socket; };
            co_return response;
        });
        router.addBuffered("POST", QStringLiteral("/upgrade"), [this](HttpRequest) -> QCoro::Task<HttpResponse> {
            HttpResponse response;
            response.takeOver = [this](QTcpSocket *socket) { m_taken = socket; };
            co_return response;
        });
        m_server = std::make_unique<HttpServer>(std::move(router), HttpLimits{}, QStringLiteral("[Test] "));
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }

private slots:
    void cleanup()
    {
        delete m_taken.data();
        m_server.reset();
    }

    void socketIsHandedOverWithTheRequestUnread()
    {
        const quint16 port = start();
        QVERIFY(port);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(10000));
        // A keep-alive request first, then the upgrade with bytes that follow it at once.
        client.write("GET /other HTTP/1.1\r\nHost: a\r\n\r\n");
        QVERIFY(waitFor([&] { return client.bytesAvailable() > 0 && client.peek(4096).contains("Route not found"); }));
        client.readAll();
        const QByteArray upgrade = "GET /upgrade?x=1 HTTP/1.1\r\nHost: a\r\nUpgrade: thing\r\n\r\nEARLY";
        client.write(upgrade);
        QVERIFY(waitFor([&] { return !m_taken.isNull(); }));
        QVERIFY(waitFor([&] { return m_server->connectionCount() == 0; }));
        QVERIFY(waitFor([&] { return m_taken->bytesAvailable() >= upgrade.size(); }));
        QCOMPARE(m_taken->readAll(), upgrade);
        QVERIFY(m_taken->parent() == nullptr);
        // The socket works both ways for its new owner, and the HTTP server writes nothing more on it.
        m_taken->write("hello");
        QVERIFY(waitFor([&] { return client.bytesAvailable() >= 5; }));
        QCOMPARE(client.readAll(), QByteArray("hello"));
        client.write("more");
        QVERIFY(waitFor([&] { return m_taken->bytesAvailable() >= 4; }));
        QCOMPARE(m_taken->readAll(), QByteArray("more"));
        m_server->close();
        QCOMPARE(m_taken->state(), QAbstractSocket::ConnectedState);
    }

    void requestWithABodyIsNotHandedOver()
    {
        const quint16 port = start();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(10000));
        client.write("POST /upgrade HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc");
        QVERIFY(waitFor([&] { return client.bytesAvailable() >= 12; }));
        QVERIFY(client.readAll().startsWith("HTTP/1.1 400"));
        QVERIFY(m_taken.isNull());
    }
};

QTEST_GUILESS_MAIN(TestHttpHandOver)
#include "tst_HttpHandOver.moc"
