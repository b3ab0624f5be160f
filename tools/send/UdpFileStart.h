#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nv::send {

inline constexpr int kDefaultUdpChunkSize = 1200;

// What a FileStart announces about one file.
struct UdpFileInfo
{
    QString token;
    qint64 transferId = 0;
    QString device;
    QString folder;
    QString fileName;
    qint64 fileSize = 0;
    int chunkSize = kDefaultUdpChunkSize;
    QByteArray sha256Hex;
    qint64 modifiedMs = 0; // milliseconds since 1970-01-01 UTC
};

// The FileStart JSON members, all present; totalChunks follows from the size and the chunk size.
QJsonObject fileStartJson(const UdpFileInfo &info);

// Chunks needed for a file: none for an empty file; nullopt when the count does not fit the 32-bit index.
std::optional<quint32> chunkCount(qint64 fileSize, int chunkSize);

// A random positive 63-bit transfer id.
qint64 newTransferId();

} // namespace nv::send
