#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace nv::relay {

// A Chunk frame's payload: the declared length when it is not 0 and fits, else everything after the
// 19-byte chunk header. The frame must be at least 19 bytes.
QByteArrayView chunkPayload(QByteArrayView frame);

// The tunnel's own keep-alive words, apart from the transfer protocol.
enum class KeepAlive { None, Ping, Ignore };
// "PING" in exactly 4 bytes asks for a "PONG"; any other frame of at most 4 bytes is ignored.
KeepAlive keepAliveOf(QByteArrayView frame);

// Receive speed over windows of at least 350 ms, smoothed 0.7 old / 0.3 new.
struct SpeedWindow
{
    qint64 windowStartMs = 0;
    qint64 windowBytes = 0;
    double speed = 0.0;   // bytes per second

    void add(qint64 bytes, qint64 nowMs);
};

} // namespace nv::relay
