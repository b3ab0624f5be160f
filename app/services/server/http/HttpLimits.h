#pragma once

#include <QtGlobal>

namespace nv {

// Bounds that protect the server from slow, idle or oversized clients.
struct HttpLimits
{
    quint32 maxHeaderBytes = 16 * 1024;
    int maxHeaderCount = 100;
    int maxConnections = 256;
    int headerTimeoutMs = 30000;      // from the first byte (or the end of the last response) to a whole head
    int bodyIdleTimeoutMs = 60000;    // longest silence while a body streams
    int writeIdleTimeoutMs = 60000;   // longest stall while the client reads a response
    qint64 socketReadBufferBytes = 512 * 1024;
};

} // namespace nv
