/*
 * Describes a file for the FileStart message, counts its chunks and draws random transfer ids.
 */
#include "UdpFileStart.h"

#include <QRandomGenerator>

#include <limits>

namespace nv::send {

// A size that cannot be counted in chunks is written as totalChunks 0 rather than failing.
QJsonObject fileStartJson(const UdpFileInfo &info)
{
    // Qt writes 64-bit integers with all their digits, so a 63-bit id survives the JSON text.
    return QJsonObject{
        {QStringLiteral("vaultToken"), info.token},
        {QStringLiteral("transferId"), info.transferId},
        {QStringLiteral("deviceName"), info.device},
        {QStringLiteral("folderName"), info.folder},
        {QStringLiteral("fileName"), info.fileName},
        {QStringLiteral("fileSize"), info.fileSize},
        {QStringLiteral("totalChunks"), qint64(chunkCount(info.fileSize, info.chunkSize).value_or(0))},
        {QStringLiteral("chunkSize"), info.chunkSize},
        {QStringLiteral("sha256"), QString::fromLatin1(info.sha256Hex)},
        {QStringLiteral("timestamp"), info.modifiedMs},
    };
}

std::optional<quint32> chunkCount(qint64 fileSize, int chunkSize)
{
    if (fileSize < 0 || chunkSize <= 0)
        return std::nullopt;
    // The division rounds up: 2500 bytes in 1200-byte chunks give 2 + 1 = 3 chunks, and 0 bytes
    // give 0.
    const qint64 count = fileSize / chunkSize + (fileSize % chunkSize != 0 ? 1 : 0);
    if (count > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(count);
}

qint64 newTransferId()
{
    for (;;) {
        // Shifting drops the top bit, which leaves 0 to 2^63−1. The loop repeats only on 0, so an
        // id is never 0, the value UdpSender uses for "no transfer running".
        const qint64 id = qint64(QRandomGenerator::system()->generate64() >> 1);
        if (id > 0)
            return id;
    }
}

} // namespace nv::send
