/*
 * WebSocket peers for relay tests. RelayPeer wraps a QWebSocket, records every incoming frame as
 * bytes, and tracks whether the socket failed or closed. open(), waitClosed() and waitFrames()
 * spin the event loop through waitFor until the wanted state arrives. EchoHost overrides onFrame
 * to stand in for the desktop, recording each frame and then answering it on the same socket.
 * relayUrl builds the address that carries role and token.
 */
#pragma once

#include "services/transport/UdpProtocol.h"
#include "support/TestWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>

namespace nv::test {

// A real WebSocket peer of the relay that records what it receives.
class RelayPeer : public QObject
{
public:
    QWebSocket socket;
    QList<QByteArray> frames;
    bool failed = false;
    bool closed = false;

    RelayPeer()
    {
        // Raised to 64 MiB so frames near the relay's limit are not refused by the peer itself.
        socket.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &f) { onFrame(f); });
        // Text frames are kept as their UTF-8 bytes, so text and binary frames with the same
        // content compare equal.
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) { onFrame(t.toUtf8()); });
        connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { failed = true; });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
    }

    bool open(const QUrl &url)
    {
        socket.open(url);
        // Stops early on an error or close, but succeeds only if the socket ended up connected.
        return waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || failed || closed; }, 15000)
               && socket.state() == QAbstractSocket::ConnectedState;
    }

    bool waitClosed(int timeoutMs = 15000) { return waitFor([this] { return closed; }, timeoutMs); }
    // Counts all frames received since construction, not only new ones.
    bool waitFrames(int count, int timeoutMs = 20000) { return waitFor([&] { return frames.size() >= count; }, timeoutMs); }

protected:
    virtual void onFrame(const QByteArray &frame) { frames.append(frame); }
};

// Plays the desktop's part: answers every transfer frame with its acknowledgement and every Ping with a Pong.
class EchoHost : public RelayPeer
{
protected:
    void onFrame(const QByteArray &frame) override
    {
        RelayPeer::onFrame(frame);
        const auto message = udp::decodeDatagram(frame);
        // Frames that do not decode are recorded but get no reply.
        if (!message)
            return;
        switch (message->type) {
        case udp::MessageType::Ping:
            socket.sendBinaryMessage(udp::encodePong());
            break;
        case udp::MessageType::FileStart: {
            // The FileStart id is read from its JSON body; a missing id reads as 0.
            const qint64 id = QJsonDocument::fromJson(message->body.toByteArray()).object().value(QLatin1String("transferId")).toInteger();
            socket.sendBinaryMessage(udp::encodeFileStartAck(id));
            break;
        }
        case udp::MessageType::Chunk:
            // Acknowledgements reuse the raw id and index bytes of the frame they answer.
            socket.sendBinaryMessage(udp::encodeChunkAck(message->idBytes, message->indexBytes));
            break;
        case udp::MessageType::FileFinish:
            socket.sendBinaryMessage(udp::encodeFileFinishAck(message->idBytes));
            break;
        default:
            break;
        }
    }
};

inline QUrl relayUrl(quint16 port, const QString &role, const QString &token, const QString &scheme = QStringLiteral("ws"))
{
    // Only the token is percent-encoded; scheme and role go in as given.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/api/relay?role=%3&vaultToken=%4")
                    .arg(scheme).arg(port).arg(role, QString::fromLatin1(QUrl::toPercentEncoding(token))));
}

} // namespace nv::test
