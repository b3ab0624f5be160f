#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace nv::send {

// The relay's chunk size: a 64 KiB payload does not fit the 16-bit length field, which then says 0, "the rest
// of the frame", as the relay's receiver reads it.
inline constexpr int kRelayChunkSize = 65536;

// A Chunk frame for the relay: the UDP layout with the payload's length, or 0 for a payload longer than
// 65535 bytes. Empty for an empty payload, which no chunk has.
QByteArray encodeRelayChunk(qint64 transferId, quint32 chunkIndex, QByteArrayView payload);

} // namespace nv::send
