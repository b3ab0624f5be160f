#pragma once

#include <QString>

namespace nv::send {

// How sending one file went, over UDP or through the relay.
struct TransferResult
{
    bool ok = false;
    bool confirmedByCheck = false; // the FileFinishAck was lost; /api/check knew the file's SHA-256
    qint64 bytes = 0;
    qint64 elapsedMs = 0;          // from the first FileStart on, without the digest that precedes it
    qint64 chunkPhaseUs = 0;       // from the first chunk to the last acknowledgement (of the last attempt)
    quint64 chunksSent = 0;        // first transmissions
    quint64 retransmissions = 0;
    int resumes = 0;               // the same transfer went on over a new connection
    int restarts = 0;              // the file was sent again from its start under a new transfer id
    QString error;

    static TransferResult failure(const QString &why)
    {
        TransferResult result;
        result.error = why;
        return result;
    }
};

} // namespace nv::send
