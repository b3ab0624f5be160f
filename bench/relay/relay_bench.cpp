// Pushes BYTES through a WebSocket as the relay carries a transfer: a FileStart, 64 KiB Chunk frames with a
// window of acknowledged chunks, a FileFinish. Either through norvale-cloud's relay (both ends here, the
// cloud in its own process) or straight over one local WebSocket to a server in this process, for the anchor.
//
//   relay_bench relay PORT BYTES [WINDOW]     host and client of a vault through ws://127.0.0.1:PORT/api/relay
//   relay_bench direct BYTES [WINDOW]          the same frames over one direct local WebSocket
//
// Prints one line: "mode=... bytes=... seconds=... MBps=...". Exit code 1 on a failure or after 600 s.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <cstdio>

namespace {

constexpr qint64 kId = 4242;
constexpr int kPayload = 65536;
const QString kToken = QStringLiteral("norvale_vault_1700000000000_000001");

QByteArray header(quint8 type)
{
    QByteArray out("NRVL");
    out.append(char(type));
    return out;
}

QByteArray withId(quint8 type, qint64 id)
{
    QByteArray out = header(type);
    char bytes[8];
    qToBigEndian(id, bytes);
    out.append(bytes, 8);
    return out;
}

// A Chunk whose length field is 0: the whole rest of the frame is the payload, as the relay path allows.
QByteArray chunkHeader(quint32 index)
{
    QByteArray out = withId(5, kId);
    char bytes[6] = {};
    qToBigEndian(index, bytes);
    out.append(bytes, 6);
    return out;
}

// The receiving end: acknowledges every frame as the desktop does and counts the payload bytes.
class Host : public QObject
{
public:
    qint64 received = 0;

    void attach(QWebSocket *socket)
    {
        m_socket = socket;
        socket->setMaxAllowedIncomingMessageSize(4 * 1024 * 1024);
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &f) { onFrame(f); });
    }

private:
    void onFrame(const QByteArray &frame)
    {
        if (frame.size() < 5 || !frame.startsWith("NRVL"))
            return;
        const quint8 type = quint8(frame[4]);
        if (type == 3) {
            m_socket->sendBinaryMessage(withId(4, kId));
        } else if (type == 5 && frame.size() >= 19) {
            received += frame.size() - 19;
            QByteArray ack = header(6);
            ack.append(frame.constData() + 5, 12);
            m_socket->sendBinaryMessage(ack);
        } else if (type == 7) {
            m_socket->sendBinaryMessage(withId(8, kId));
        }
    }

    QWebSocket *m_socket = nullptr;
};

// The sending end: keeps `window` chunks in flight until every byte is acknowledged.
class Client : public QObject
{
public:
    Client(qint64 bytes, int window) : m_total((bytes + kPayload - 1) / kPayload), m_window(window), m_payload(kPayload, 'r')
    {
        for (int i = 0; i < kPayload; ++i)
            m_payload[i] = char((i * 2654435761u) >> 24);
    }

    void attach(QWebSocket *socket, std::function<void(bool)> done)
    {
        m_socket = socket;
        m_done = std::move(done);
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &f) { onFrame(f); });
        const QJsonObject start{{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("transferId"), kId},
                                {QStringLiteral("fileName"), QStringLiteral("bench.bin")}, {QStringLiteral("totalChunks"), m_total},
                                {QStringLiteral("chunkSize"), kPayload}};
        socket->sendBinaryMessage(header(3) + QJsonDocument(start).toJson(QJsonDocument::Compact));
    }

    qint64 bytesSent() const { return m_sent * qint64(kPayload); }
    QElapsedTimer clock;

private:
    void onFrame(const QByteArray &frame)
    {
        if (frame.size() < 5 || !frame.startsWith("NRVL"))
            return;
        switch (quint8(frame[4])) {
        case 4:
            clock.start();
            fill();
            break;
        case 6:
            ++m_acked;
            if (m_acked == m_total)
                m_socket->sendBinaryMessage(withId(7, kId));
            else
                fill();
            break;
        case 8:
            m_done(m_acked == m_total);
            break;
        default:
            break;
        }
    }

    void fill()
    {
        while (m_sent < m_total && m_sent - m_acked < m_window) {
            m_socket->sendBinaryMessage(chunkHeader(quint32(m_sent)) + m_payload);
            ++m_sent;
        }
    }

    QWebSocket *m_socket = nullptr;
    std::function<void(bool)> m_done;
    qint64 m_total;
    int m_window;
    qint64 m_sent = 0;
    qint64 m_acked = 0;
    QByteArray m_payload;
};

int finish(const char *mode, bool ok, const Client &client, const Host &host)
{
    const double seconds = client.clock.nsecsElapsed() / 1e9;
    if (!ok || host.received != client.bytesSent()) {
        std::fprintf(stderr, "relay_bench: %s run failed (received %lld of %lld bytes)\n", mode, qint64(host.received), client.bytesSent());
        return 1;
    }
    std::printf("mode=%s bytes=%lld seconds=%.3f MBps=%.1f\n", mode, host.received, seconds, host.received / 1e6 / seconds);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool relay = args.value(1) == QLatin1String("relay");
    if ((!relay && args.value(1) != QLatin1String("direct")) || args.size() < (relay ? 4 : 3)) {
        std::fprintf(stderr, "usage: relay_bench relay PORT BYTES [WINDOW] | relay_bench direct BYTES [WINDOW]\n");
        return 2;
    }
    const int first = relay ? 3 : 2;
    const qint64 bytes = args.value(first).toLongLong();
    const int window = args.value(first + 1, QStringLiteral("64")).toInt();
    Host host;
    Client client(bytes, window);
    QWebSocket hostSocket;
    QWebSocket clientSocket;
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    int result = 1;
    const auto done = [&](bool ok) {
        result = finish(relay ? "relay" : "direct", ok, client, host);
        app.quit();
    };
    QTimer::singleShot(600000, &app, [&] { std::fprintf(stderr, "relay_bench: timed out\n"); app.exit(1); });

    const QString base = QStringLiteral("ws://127.0.0.1:%1/api/relay?vaultToken=%2&role=").arg(args.value(2), kToken);
    if (relay) {
        QObject::connect(&hostSocket, &QWebSocket::connected, &app, [&] {
            host.attach(&hostSocket);
            clientSocket.open(QUrl(base + QStringLiteral("client")));
        });
        QObject::connect(&clientSocket, &QWebSocket::connected, &app, [&] { client.attach(&clientSocket, done); });
        hostSocket.open(QUrl(base + QStringLiteral("host")));
    } else {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return 1;
        QObject::connect(&server, &QWebSocketServer::newConnection, &app, [&] { host.attach(server.nextPendingConnection()); });
        QObject::connect(&clientSocket, &QWebSocket::connected, &app, [&] { client.attach(&clientSocket, done); });
        clientSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    }
    for (QWebSocket *s : {&hostSocket, &clientSocket})
        QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &app, [&app, s] {
            std::fprintf(stderr, "relay_bench: %s\n", qPrintable(s->errorString()));
            app.exit(1);
        });
    app.exec();
    return result;
}
