/*
 * Encodes and decodes the NRVL transfer messages and recognises the other datagrams sharing the
 * socket: STUN answers and punch probes. Every message is the 5-byte header from header() followed
 * by fixed big-endian fields. decodeDatagram checks magic, type and the type's minimum size before
 * slicing fields at fixed offsets, and its views point into the caller's bytes.
 */
#include "UdpProtocol.h"

#include <QJsonDocument>
#include <QString>
#include <QtEndian>

namespace nv::udp {

namespace {

constexpr QByteArrayView kPunchPrefix = "NRVL_PUNCH:";
constexpr QByteArrayView kPunchAckPrefix = "NRVL_PUNCH_ACK:";
constexpr quint32 kStunMagicCookie = 0x2112A442;
constexpr quint16 kStunBindingSuccess = 0x0101;
constexpr qsizetype kStunHeaderSize = 20;
constexpr qsizetype kPunchMinimumSize = 10;

// The reserve covers the header plus the expected body, so the appends that follow do not
// reallocate.
QByteArray header(MessageType type, qsizetype reserve = 0)
{
    QByteArray out;
    out.reserve(kHeaderSize + reserve);
    out.append(kMagic);
    out.append(char(type));
    return out;
}

template<typename T>
void appendBigEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template<typename T>
T readBigEndian(QByteArrayView bytes, qsizetype offset)
{
    return qFromBigEndian<T>(bytes.data() + offset);
}

// Layout: header, then the 8-byte id at offset 5, for kIdMessageSize = 13 bytes in all.
QByteArray idMessage(MessageType type, qint64 transferId)
{
    QByteArray out = header(type, 8);
    appendBigEndian(out, transferId);
    return out;
}

// Copies the received raw bytes back unchanged, so an acknowledgement carries the id and index
// exactly as the sender encoded them.
QByteArray echoMessage(MessageType type, QByteArrayView idBytes, QByteArrayView indexBytes = {})
{
    QByteArray out = header(type, idBytes.size() + indexBytes.size());
    out.append(idBytes);
    out.append(indexBytes);
    return out;
}

// The -1 after the switch is reached only for a value outside the enum; decodeDatagram calls this
// only after isKnownType has passed.
qsizetype minimumSize(MessageType type)
{
    switch (type) {
    case MessageType::Ping:
    case MessageType::Pong:
    case MessageType::FileStart:
        return kHeaderSize;
    case MessageType::FileStartAck:
    case MessageType::FileFinish:
    case MessageType::FileFinishAck:
        return kIdMessageSize;
    case MessageType::ChunkAck:
        return kChunkAckSize;
    case MessageType::Chunk:
        return kChunkHeaderSize;
    }
    return -1;
}

void readId(Message &message, QByteArrayView datagram)
{
    message.idBytes = datagram.sliced(5, 8);
    message.transferId = readBigEndian<qint64>(datagram, 5);
}

// The chunk index sits right after the id, at offset 13, so a ChunkAck needs 17 bytes.
void readIdAndIndex(Message &message, QByteArrayView datagram)
{
    readId(message, datagram);
    message.indexBytes = datagram.sliced(13, 4);
    message.chunkIndex = readBigEndian<quint32>(datagram, 13);
}

// Relies on the type values 1 to 8 being contiguous.
bool isKnownType(quint8 value) { return value >= quint8(MessageType::Ping) && value <= quint8(MessageType::FileFinishAck); }

} // namespace

QByteArray encodePing() { return header(MessageType::Ping); }
QByteArray encodePong() { return header(MessageType::Pong); }

QByteArray encodeFileStart(const QJsonObject &json)
{
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QByteArray out = header(MessageType::FileStart, text.size());
    out.append(text);
    return out;
}

QByteArray encodeFileStartAck(qint64 transferId) { return idMessage(MessageType::FileStartAck, transferId); }

QByteArray encodeChunk(qint64 transferId, quint32 chunkIndex, QByteArrayView payload)
{
    // The length field is 16 bits, so 65535 bytes is the largest payload; anything longer returns
    // empty rather than a wrapped length.
    if (payload.size() > kMaxChunkPayload)
        return {};
    QByteArray out = header(MessageType::Chunk, kChunkHeaderSize - kHeaderSize + payload.size());
    appendBigEndian(out, transferId);
    appendBigEndian(out, chunkIndex);
    appendBigEndian(out, quint16(payload.size()));
    out.append(payload);
    return out;
}

QByteArray encodeChunkAck(QByteArrayView idBytes, QByteArrayView indexBytes)
{
    return echoMessage(MessageType::ChunkAck, idBytes, indexBytes);
}

QByteArray encodeFileFinish(qint64 transferId) { return idMessage(MessageType::FileFinish, transferId); }

QByteArray encodeFileFinishAck(QByteArrayView idBytes) { return echoMessage(MessageType::FileFinishAck, idBytes); }

std::optional<Message> decodeDatagram(QByteArrayView datagram)
{
    if (datagram.size() < kHeaderSize || !datagram.startsWith(kMagic))
        return std::nullopt;
    const quint8 typeByte = quint8(datagram[4]);
    if (!isKnownType(typeByte))
        return std::nullopt;
    Message message;
    message.type = MessageType(typeByte);
    if (datagram.size() < minimumSize(message.type))
        return std::nullopt;

    switch (message.type) {
    case MessageType::FileStart:
        // FileStart's body is everything after the header; the JSON is not parsed here.
        message.body = datagram.sliced(kHeaderSize);
        break;
    case MessageType::Chunk: {
        readIdAndIndex(message, datagram);
        // The 16-bit payload length is at offset 17. E.g. a 25-byte datagram holds 6 payload
        // bytes: a length of 6 passes, a length of 7 is rejected.
        const qsizetype length = readBigEndian<quint16>(datagram, 17);
        if (length > datagram.size() - kChunkHeaderSize)
            return std::nullopt;
        message.body = datagram.sliced(kChunkHeaderSize, length);
        break;
    }
    case MessageType::ChunkAck:
        readIdAndIndex(message, datagram);
        break;
    case MessageType::FileStartAck:
    case MessageType::FileFinish:
    case MessageType::FileFinishAck:
        readId(message, datagram);
        break;
    case MessageType::Ping:
    case MessageType::Pong:
        break;
    }
    return message;
}

bool isStunAnswerCandidate(QByteArrayView datagram)
{
    // A STUN answer starts with byte 0x01 from type 0x0101, not the magic's first byte, so this
    // check and decodeDatagram never both accept one datagram.
    return datagram.size() >= kStunHeaderSize && readBigEndian<quint16>(datagram, 0) == kStunBindingSuccess
           && readBigEndian<quint32>(datagram, 4) == kStunMagicCookie;
}

bool isPunchProbe(QByteArrayView datagram, QStringView token)
{
    if (datagram.size() < kPunchMinimumSize)
        return false;
    // Checked on the raw bytes first: every chunk datagram passes here.
    if (!datagram.startsWith(kPunchPrefix))
        return false;
    // The comparison uses the trimmed text, so spaces or a trailing newline after the token still
    // match.
    return QString::fromUtf8(datagram.sliced(kPunchPrefix.size())).trimmed() == token;
}

// The token follows the prefix directly, with no length or terminator; the receiver's trim is what
// tolerates extra whitespace.
QByteArray encodePunchProbe(QStringView token) { return kPunchPrefix.toByteArray() + token.toUtf8(); }

QByteArray encodePunchAck(QStringView token) { return kPunchAckPrefix.toByteArray() + token.toUtf8(); }

} // namespace nv::udp
