/*
 * Wraps one QUdpSocket for the sender. open or bindFor binds an ephemeral local port, setReceiver
 * fixes the peer that send addresses, and readAll runs on each readyRead to sort what arrives. A
 * datagram is a protocol message only when it comes from the set receiver and decodes. Everything
 * else, such as STUN answers or punch probes, goes out through otherDatagramReceived. simulateLoss
 * makes send discard a seeded random share of datagrams before they reach the socket.
 */
#include "DatagramLink.h"

namespace nv::send {

namespace {
// Room for a burst of acknowledgements while the sender is busy sending (the kernel caps it at rmem_max).
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr qsizetype kMaxReplySize = 2048;
// While acknowledgements keep coming the socket never runs dry; timers need the event loop now and then.
constexpr int kMaxReadsPerWake = 256;
} // namespace

DatagramLink::DatagramLink(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DatagramLink::readAll);
}

bool DatagramLink::open(const QHostAddress &receiver, quint16 port)
{
    if (!bindFor(receiver))
        return false;
    setReceiver(receiver, port);
    return true;
}

bool DatagramLink::bindFor(const QHostAddress &peer)
{
    const bool v6 = peer.protocol() == QAbstractSocket::IPv6Protocol;
    QHostAddress local(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    // For a loopback peer the socket binds to the loopback address, so it cannot be reached from
    // any other interface.
    if (peer.isLoopback())
        local = QHostAddress(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    if (!m_socket.bind(local, 0))
        return false;
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kReceiveBufferBytes);
    return true;
}

void DatagramLink::setReceiver(const QHostAddress &receiver, quint16 port)
{
    m_receiver = receiver;
    m_port = port;
}

void DatagramLink::simulateLoss(double dropRate, quint32 seed)
{
    m_dropRate = dropRate;
    m_random.seed(seed);
}

bool DatagramLink::send(const QByteArray &datagram)
{
    ++m_sent;
    // With dropRate 0.1 about one datagram in ten is skipped. A skipped datagram still returns
    // true and counts in both m_sent and m_dropped, so callers cannot tell it from a real send.
    if (m_dropRate > 0 && m_random.generateDouble() < m_dropRate) {
        ++m_dropped;
        return true;
    }
    // A write shorter than the datagram counts as a failure, just like a refused one.
    return m_socket.writeDatagram(datagram, m_receiver, m_port) == datagram.size();
}

bool DatagramLink::sendTo(const QByteArray &datagram, const QHostAddress &address, quint16 port)
{
    return m_socket.writeDatagram(datagram, address, port) == datagram.size();
}

void DatagramLink::readAll()
{
    char buffer[kMaxReplySize];
    QHostAddress from;
    quint16 fromPort = 0;
    // Without asking for sizes first: one system call per datagram.
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        const qint64 n = m_socket.readDatagram(buffer, sizeof buffer, &from, &fromPort);
        // Negative once no datagram is left, which ends the drain before the kMaxReadsPerWake cap
        // is reached.
        if (n < 0)
            break;
        const QByteArrayView datagram(buffer, n);
        // An m_port of 0 means no receiver is set yet, so nothing counts as from the receiver.
        // Tolerant conversion lets an IPv4-mapped IPv6 source match an IPv4 receiver.
        const bool fromReceiver = m_port != 0 && fromPort == m_port && from.isEqual(m_receiver, QHostAddress::TolerantConversion);
        const auto message = fromReceiver ? nv::udp::decodeDatagram(datagram) : std::nullopt;
        if (message)
            emit messageReceived(*message);
        else
            emit otherDatagramReceived(datagram, from, fromPort);
    }
}

} // namespace nv::send
