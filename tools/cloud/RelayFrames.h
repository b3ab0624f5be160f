#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace nv::cloud {

// What the relay needs to know about one frame to route it; the frame itself is passed on unchanged.
enum class FrameKind {
    KeepAlivePing,   // "PING" (4 bytes): answered by the relay itself
    KeepAlivePong,   // "PONG": dropped
    Ping,            // the transfer protocol's Ping: its Pong goes back to whoever sent it
    Pong,
    TransferStart,   // FileStart with an integer transferId
    TransferFrame,   // Chunk or FileFinish
    TransferReply,   // FileStartAck, ChunkAck
    TransferDone,    // FileFinishAck: the last reply of a transfer
    Other,           // anything else: passed to the host, never routed to a client
};

struct FrameInfo
{
    FrameKind kind = FrameKind::Other;
    qint64 transferId = 0;
};

// Reads the kind and, where it has one, the transfer id (big-endian at offset 5, or FileStart's JSON member).
FrameInfo classifyFrame(QByteArrayView frame);

} // namespace nv::cloud
