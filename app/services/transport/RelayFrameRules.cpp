/*
 * Small pure helpers for relay frames: taking the payload out of a Chunk frame, recognising
 * keep-alive words, and keeping a smoothed receive speed.
 */
#include "RelayFrameRules.h"

#include <QtEndian>

namespace nv::relay {

namespace {
constexpr qsizetype kChunkHeader = 19;
constexpr qint64 kMinimumWindowMs = 350;
}

QByteArrayView chunkPayload(QByteArrayView frame)
{
    // The payload length sits big-endian in bytes 17 and 18. A 119-byte frame that declares 60
    // yields 60 bytes; declaring 0 or 200 yields all 100.
    const qsizetype declared = qFromBigEndian<quint16>(frame.data() + 17);
    const QByteArrayView rest = frame.sliced(kChunkHeader);
    if (declared != 0 && declared <= rest.size())
        return rest.first(declared);
    return rest;
}

KeepAlive keepAliveOf(QByteArrayView frame)
{
    if (frame.size() > 4)
        return KeepAlive::None;
    // Frames of up to 4 bytes, the empty frame included, are never treated as protocol frames.
    return frame == QByteArrayView("PING") ? KeepAlive::Ping : KeepAlive::Ignore;
}

void SpeedWindow::add(qint64 bytes, qint64 nowMs)
{
    windowBytes += bytes;
    const qint64 elapsed = nowMs - windowStartMs;
    if (elapsed < kMinimumWindowMs)
        return;
    const double windowSpeed = double(windowBytes) / (double(elapsed) / 1000.0);
    // A speed of 0 marks that there is no estimate yet. Example: 70000 bytes over 350 ms is 200000
    // B/s, and a next window at 100000 B/s gives 170000.
    speed = speed != 0.0 ? 0.7 * speed + 0.3 * windowSpeed : windowSpeed;
    windowStartMs = nowMs;
    windowBytes = 0;
}

} // namespace nv::relay
