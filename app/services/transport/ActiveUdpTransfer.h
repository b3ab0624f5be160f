#pragma once

#include "UdpTransferRules.h"

#include <QFile>
#include <QSet>

#include <memory>

namespace nv {

// One file being received over UDP: what its FileStart announced, its temporary file and the chunks written.
struct ActiveUdpTransfer
{
    UdpFileStart start;
    std::unique_ptr<QFile> tempFile;
    QSet<quint32> receivedChunks;
    qint64 lastActivityMs = 0;     // on the receiver's monotonic clock
    bool rejectedChunkLogged = false;
};

} // namespace nv
