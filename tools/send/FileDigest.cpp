/*
 * Streams a file through Sha256Stream in 1 MiB chunks and returns its hex digest, or an empty
 * array when the file cannot be opened or any read fails.
 */
#include "FileDigest.h"

#include "services/platform/Sha256Stream.h"

#include <QFile>

namespace nv::send {

QByteArray sha256HexOfFile(const QString &path)
{
    constexpr qint64 kChunkBytes = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256Stream digest;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), kChunkBytes);
        // A failed read mid-file gives an empty result rather than a digest of only part of the
        // file.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        digest.addData(QByteArrayView(chunk.constData(), n));
    }
    return digest.hexResult();
}

} // namespace nv::send
