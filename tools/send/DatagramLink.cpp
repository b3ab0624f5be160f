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
    m_receiver = receiver;
    m_port = port;
    const bool v6 = receiver.protocol() == QAbstractSocket::IPv6Protocol;
    if (!m_socket.bind(v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4), 0))
        return false;
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kReceiveBufferBytes);
    return true;
}

void DatagramLink::simulateLoss(double dropRate, quint32 seed)
{
    m_dropRate = dropRate;
    m_random.seed(seed);
}

bool DatagramLink::send(const QByteArray &datagram)
{
    ++m_sent;
    if (m_dropRate > 0 && m_random.generateDouble() < m_dropRate) {
        ++m_dropped;
        return true;
    }
    return m_socket.writeDatagram(datagram, m_receiver, m_port) == datagram.size();
}

void DatagramLink::readAll()
{
    char buffer[kMaxReplySize];
    QHostAddress from;
    quint16 fromPort = 0;
    // Without asking for sizes first: one system call per datagram.
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        const qint64 n = m_socket.readDatagram(buffer, sizeof buffer, &from, &fromPort);
        if (n < 0)
            break;
        if (fromPort != m_port || !from.isEqual(m_receiver, QHostAddress::TolerantConversion))
            continue;
        if (const auto message = nv::udp::decodeDatagram(QByteArrayView(buffer, n)))
            emit messageReceived(*message);
    }
}

} // namespace nv::send
