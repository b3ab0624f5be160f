#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QStringView>

#include <optional>

namespace nv::udp {

// The binary transfer protocol shared by UDP datagrams and relay frames: every message starts with the
// magic "NRVL" and a type byte; integers are big-endian.
enum class MessageType : quint8 {
    Ping = 1,
    Pong = 2,
    FileStart = 3,
    FileStartAck = 4,
    Chunk = 5,
    ChunkAck = 6,
    FileFinish = 7,
    FileFinishAck = 8,
};

inline constexpr QByteArrayView kMagic = "NRVL";
inline constexpr qsizetype kHeaderSize = 5;
inline constexpr qsizetype kIdMessageSize = 13;     // FileStartAck, FileFinish, FileFinishAck
inline constexpr qsizetype kChunkAckSize = 17;
inline constexpr qsizetype kChunkHeaderSize = 19;   // a Chunk without its payload
inline constexpr qsizetype kMaxChunkPayload = 0xFFFF;

QByteArray encodePing();
QByteArray encodePong();
// The JSON object as compact UTF-8 after the header.
QByteArray encodeFileStart(const QJsonObject &json);
QByteArray encodeFileStartAck(qint64 transferId);
// Empty when the payload is longer than the 16-bit length field can say.
QByteArray encodeChunk(qint64 transferId, quint32 chunkIndex, QByteArrayView payload);
// Echoes the 8 id bytes and 4 index bytes exactly as they arrived.
QByteArray encodeChunkAck(QByteArrayView idBytes, QByteArrayView indexBytes);
QByteArray encodeFileFinish(qint64 transferId);
QByteArray encodeFileFinishAck(QByteArrayView idBytes);

// One decoded message. The views point into the decoded bytes and live only as long as they do.
struct Message
{
    MessageType type = MessageType::Ping;
    qint64 transferId = 0;        // FileStartAck, Chunk, ChunkAck, FileFinish, FileFinishAck
    quint32 chunkIndex = 0;       // Chunk, ChunkAck
    QByteArrayView idBytes;       // the 8 raw id bytes
    QByteArrayView indexBytes;    // the 4 raw index bytes
    QByteArrayView body;          // Chunk: the payload; FileStart: the JSON text
};

// Nothing for a datagram without the magic, of an unknown type, shorter than its type's minimum, or a Chunk
// whose declared payload runs past the end. Bytes after a fixed-size message or a Chunk's payload are ignored.
std::optional<Message> decodeDatagram(QByteArrayView datagram);

// Looks like a STUN Binding Success Response: at least 20 bytes, type 0x0101, magic cookie 0x2112A442.
bool isStunAnswerCandidate(QByteArrayView datagram);

// "NRVL_PUNCH:" followed by the token (the rest trimmed), at least 10 bytes; malformed UTF-8 is tolerated.
bool isPunchProbe(QByteArrayView datagram, QStringView token);
QByteArray encodePunchProbe(QStringView token);
QByteArray encodePunchAck(QStringView token);

} // namespace nv::udp
