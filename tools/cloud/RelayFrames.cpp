/*
 * Classifies relay frames for routing without altering them. Exact 4-byte keep-alives are matched
 * first. Other frames must start with "NRVL", and their fifth byte gives the type. The transfer id
 * comes from offset 5, or from FileStart's JSON. Frames too short for their type's id, and frames
 * of unknown type, fall to Other.
 */
#include "RelayFrames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace nv::cloud {

namespace {

constexpr qsizetype kHeaderSize = 5;
// The 5-byte header plus an 8-byte transfer id.
constexpr qsizetype kIdFrameSize = 13;
constexpr qsizetype kChunkHeaderSize = 19;

enum Type : quint8 { Ping = 1, Pong = 2, FileStart = 3, FileStartAck = 4, Chunk = 5, ChunkAck = 6, FileFinish = 7, FileFinishAck = 8 };

// Reads the 8 big-endian bytes at offsets 5 to 12, so every caller checks the frame size against
// kIdFrameSize or more first.
qint64 idAt5(QByteArrayView frame) { return qFromBigEndian<qint64>(frame.data() + 5); }

FrameInfo fileStart(QByteArrayView frame)
{
    // A body that is not a JSON object gives an empty object, so the missing transferId rejects
    // it.
    const QJsonObject json = QJsonDocument::fromJson(frame.sliced(kHeaderSize).toByteArray()).object();
    const QJsonValue id = json.value(QLatin1String("transferId"));
    // Only an exact integer names a transfer, as at the receiving end; the host refuses any other start.
    if (!id.isDouble() || id.toInteger(0) != id.toInteger(1))
        return {};
    return {FrameKind::TransferStart, id.toInteger()};
}

} // namespace

FrameInfo classifyFrame(QByteArrayView frame)
{
    if (frame == QByteArrayView("PING"))
        return {FrameKind::KeepAlivePing, 0};
    if (frame == QByteArrayView("PONG"))
        return {FrameKind::KeepAlivePong, 0};
    // "PING" and "PONG" are compared whole first, so a bare keep-alive never reaches the header
    // check.
    if (frame.size() < kHeaderSize || !frame.startsWith(QByteArrayView("NRVL")))
        return {};
    const auto type = quint8(frame[4]);
    switch (type) {
    case Ping:
        return {FrameKind::Ping, 0};
    case Pong:
        return {FrameKind::Pong, 0};
    case FileStart:
        return fileStart(frame);
    case Chunk:
        return frame.size() >= kChunkHeaderSize ? FrameInfo{FrameKind::TransferFrame, idAt5(frame)} : FrameInfo{};
    case FileFinish:
        return frame.size() >= kIdFrameSize ? FrameInfo{FrameKind::TransferFrame, idAt5(frame)} : FrameInfo{};
    case FileStartAck:
    case ChunkAck:
        return frame.size() >= kIdFrameSize ? FrameInfo{FrameKind::TransferReply, idAt5(frame)} : FrameInfo{};
    case FileFinishAck:
        return frame.size() >= kIdFrameSize ? FrameInfo{FrameKind::TransferDone, idAt5(frame)} : FrameInfo{};
    default:
        return {};
    }
}

} // namespace nv::cloud
