/*
 * Builds one relay Chunk frame: the UDP magic and Chunk type byte, then the transfer id, chunk
 * index and declared length in big-endian order, then the payload.
 */
#include "RelayChunkFrame.h"

#include "services/transport/UdpProtocol.h"

#include <QtEndian>

namespace nv::send {

QByteArray encodeRelayChunk(qint64 transferId, quint32 chunkIndex, QByteArrayView payload)
{
    if (payload.isEmpty())
        return {};
    QByteArray frame;
    frame.reserve(nv::udp::kChunkHeaderSize + payload.size());
    frame.append(nv::udp::kMagic);
    frame.append(char(nv::udp::MessageType::Chunk));
    char numbers[14];
    qToBigEndian(transferId, numbers);
    qToBigEndian(chunkIndex, numbers + 8);
    // A payload longer than kMaxChunkPayload declares length 0 instead of a truncated 16-bit
    // value.
    const quint16 declared = payload.size() <= nv::udp::kMaxChunkPayload ? quint16(payload.size()) : 0;
    qToBigEndian(declared, numbers + 12);
    frame.append(numbers, sizeof numbers);
    frame.append(payload);
    return frame;
}

} // namespace nv::send
