#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace nv {

// A FileStart's members after the defaults and the naming rule.
struct UdpFileStart
{
    qint64 transferId = 0;
    QString deviceName;
    QString folderName;
    QString fileName;
    qint64 fileSize = 0;
    qint64 totalChunks = 1;
    qint64 chunkSize = 1024;
    QString sha256;
    std::optional<qint64> timestamp;
};

struct UdpFileStartParse
{
    enum class Outcome { Accepted, WrongToken, Invalid };
    Outcome outcome = Outcome::Invalid;
    UdpFileStart start;
    QString error;   // for Invalid
};

// Reads a FileStart's JSON text. A token other than vaultToken is WrongToken (ignored silently by the
// caller); malformed JSON, a missing or non-integer transferId and a chunkSize below 1 are Invalid.
UdpFileStartParse parseFileStart(QByteArrayView json, QStringView vaultToken, qint64 nowMs);

// File offset of a chunk, or nothing when the offset or the chunk's end overflows 64 bits or the end lies
// beyond an announced file size (fileSize > 0).
std::optional<qint64> chunkFileOffset(quint32 chunkIndex, qint64 chunkSize, qsizetype payloadLength, qint64 fileSize);

// Distinct chunks received over the announced count, held within 0.0 to 0.99 until the finish.
double chunkProgress(qsizetype receivedChunks, qint64 totalChunks);

// Why a finished temporary file may not be stored, or "" when it may: its length must equal an announced size.
QString incompleteFileReason(qint64 announcedSize, qint64 actualSize);

} // namespace nv
