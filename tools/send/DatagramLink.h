#pragma once

#include "FrameSink.h"
#include "services/transport/UdpProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <optional>

namespace nv::send {

// One UDP socket talking to one receiver: sends datagrams, and hands every protocol message that comes back
// from that receiver to the handler. For tests of lossy paths it can drop a share of what it sends.
class DatagramLink : public QObject, public FrameSink
{
    Q_OBJECT
public:
    explicit DatagramLink(QObject *parent = nullptr);

    // Binds an ephemeral local port of the receiver's address family and sets the receiver; false with error()
    // when it cannot.
    bool open(const QHostAddress &receiver, quint16 port);
    // Binds an ephemeral local port for talking to peers like this one (loopback only for a loopback peer);
    // the receiver is set later, once it is known.
    bool bindFor(const QHostAddress &peer);
    void setReceiver(const QHostAddress &receiver, quint16 port);
    // Drops each outgoing datagram with this probability, from a seeded generator so runs repeat.
    void simulateLoss(double dropRate, quint32 seed);

    // To the receiver. False when the socket refused the datagram (a full send buffer); a dropped one counts
    // as sent.
    bool send(const QByteArray &datagram) override;
    // To anyone else (a STUN server), never dropped on purpose.
    bool sendTo(const QByteArray &datagram, const QHostAddress &address, quint16 port);

    quint16 localPort() const { return m_socket.localPort(); }
    quint64 sentCount() const { return m_sent; }
    quint64 droppedCount() const { return m_dropped; }
    QString error() const { return m_socket.errorString(); }

signals:
    // The message's views point into a buffer that is reused after the signal returns.
    void messageReceived(const nv::udp::Message &message);
    // Every other datagram: not the transfer protocol, or not from the receiver. The bytes live only as long
    // as the signal.
    void otherDatagramReceived(QByteArrayView datagram, const QHostAddress &from, quint16 fromPort);

private:
    void readAll();

    QUdpSocket m_socket;
    QHostAddress m_receiver;
    quint16 m_port = 0;
    double m_dropRate = 0;
    QRandomGenerator m_random;
    quint64 m_sent = 0;
    quint64 m_dropped = 0;
};

} // namespace nv::send
