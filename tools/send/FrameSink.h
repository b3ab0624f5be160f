#pragma once

#include <QByteArray>

namespace nv::send {

// Where a chunk sender puts its messages: a UDP socket towards one receiver, or the relay's WebSocket.
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    // False when the message could not be handed on; the sender's retransmission covers it either way.
    virtual bool send(const QByteArray &frame) = 0;
};

} // namespace nv::send
