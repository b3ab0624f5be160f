#pragma once

#include "FrameSink.h"
#include "Wakeup.h"
#include "services/transport/UdpProtocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

class QWebSocket;

namespace nv::send {

// The phone's end of the cloud relay: one WebSocket as role client at a time. Hands on the protocol replies
// that come back, keeps the session from being closed as idle, and notices a dead connection: the cloud
// answers every keep-alive, so a long silence means the road is gone even when no close arrived.
class RelayLink : public QObject, public FrameSink
{
    Q_OBJECT
public:
    static constexpr int kConnectLimitMs = 7000;
    static constexpr int kKeepAliveMs = 10000;
    static constexpr int kSilenceLimitMs = 35000;

    // `url` is the ws(s) relay URL with role and token; it is never printed with the token.
    explicit RelayLink(QUrl url, QObject *parent = nullptr);
    ~RelayLink() override;

    // One attempt, at most kConnectLimitMs: empty when connected, else why not.
    QCoro::Task<QString> connectOnce();
    bool isConnected() const { return m_connected; }
    // False when not connected.
    bool send(const QByteArray &frame) override;
    // Drops the connection without a closing handshake; connectionLost follows.
    void abort(const QString &reason);

signals:
    // The message's views point into a frame that is released after the signal returns.
    void messageReceived(const nv::udp::Message &message);
    // Once for every connection that was up.
    void connectionLost(const QString &reason);

private:
    void onFrame(const QByteArray &frame);
    void onConnected();
    void onClosed();
    void onKeepAliveTick();
    void release();
    void lose(const QString &reason);

    QUrl m_url;
    QWebSocket *m_socket = nullptr;
    Wakeup m_attemptEnded;
    bool m_attemptOver = false;
    QTimer m_keepAlive;
    QElapsedTimer m_sinceLastFrame;
    bool m_connected = false;
};

} // namespace nv::send
