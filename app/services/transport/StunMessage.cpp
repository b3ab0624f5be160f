/*
 * Builds STUN Binding Requests and reads the public IPv4 address and port out of a Binding Success
 * Response. The parser walks the attributes after the 20-byte header, each padded to four bytes,
 * and hands XOR-MAPPED-ADDRESS values to readXorIpv4, which undoes the XOR with the magic cookie.
 */
#include "StunMessage.h"

#include <QDateTime>
#include <QtEndian>

namespace nv::stun {

namespace {

constexpr quint16 kBindingRequest = 0x0001;
constexpr quint16 kBindingSuccess = 0x0101;
constexpr quint32 kMagicCookie = 0x2112A442;
constexpr quint16 kXorMappedAddress = 0x0020;
constexpr quint8 kFamilyIpv4 = 0x01;
constexpr qsizetype kHeaderSize = 20;
constexpr qsizetype kAttributeHeaderSize = 4;
constexpr qsizetype kIpv4ValueSize = 8;

quint16 read16(QByteArrayView bytes, qsizetype offset) { return qFromBigEndian<quint16>(bytes.data() + offset); }
quint32 read32(QByteArrayView bytes, qsizetype offset) { return qFromBigEndian<quint32>(bytes.data() + offset); }

// Rounds up to a multiple of four, the alignment every attribute value is padded to: 5 gives 8, 8
// stays 8, 0 stays 0.
qsizetype paddedLength(qsizetype length) { return (length + 3) & ~qsizetype(3); }

std::optional<UdpStunResult> readXorIpv4(QByteArrayView value)
{
    // Value layout: byte 0 reserved, byte 1 the family, bytes 2-3 the port, bytes 4-7 the address;
    // any family other than IPv4 fails here.
    if (value.size() < kIpv4ValueSize || quint8(value[1]) != kFamilyIpv4)
        return std::nullopt;
    const quint16 port = read16(value, 2) ^ quint16(kMagicCookie >> 16);
    if (port == 0)
        return std::nullopt;   // no peer can send to port 0: announcing it would only mislead the phone
    // Worked example: a raw address of 0x5E12A443 XOR 0x2112A442 gives 0x7F000001, printed as
    // 127.0.0.1.
    const quint32 address = read32(value, 4) ^ kMagicCookie;
    UdpStunResult result;
    result.port = port;
    result.ip = QStringLiteral("%1.%2.%3.%4").arg(address >> 24).arg((address >> 16) & 0xFF).arg((address >> 8) & 0xFF).arg(address & 0xFF);
    return result;
}

} // namespace

QByteArray bindingRequest(const std::function<int()> &millisecondOfSecond)
{
    QByteArray out(kHeaderSize, '\0');
    qToBigEndian(kBindingRequest, out.data());
    qToBigEndian(quint16(0), out.data() + 2);
    qToBigEndian(kMagicCookie, out.data() + 4);
    // With millisecond 500, byte 8 is (8 * 37 + 500) % 256 = 796 % 256 = 28.
    for (int i = 8; i < kHeaderSize; ++i)
        out[i] = char((i * 37 + millisecondOfSecond()) % 256);
    return out;
}

QByteArray bindingRequest()
{
    return bindingRequest([] { return QTime::currentTime().msec(); });
}

std::optional<UdpStunResult> parseBindingAnswer(QByteArrayView datagram)
{
    if (datagram.size() < kHeaderSize || read16(datagram, 0) != kBindingSuccess || read32(datagram, 4) != kMagicCookie)
        return std::nullopt;
    qsizetype offset = kHeaderSize;
    // The header's length field is not consulted; the walk ends at the datagram's end or at the
    // first attribute that claims more bytes than remain.
    while (datagram.size() - offset >= kAttributeHeaderSize) {
        const quint16 type = read16(datagram, offset);
        const qsizetype length = read16(datagram, offset + 2);
        const qsizetype valueStart = offset + kAttributeHeaderSize;
        if (valueStart + length > datagram.size())
            break;
        if (type == kXorMappedAddress) {
            if (auto result = readXorIpv4(datagram.sliced(valueStart, length)))
                return result;
        }
        offset = valueStart + paddedLength(length);
    }
    return std::nullopt;
}

} // namespace nv::stun
