#include "FileDigest.h"

#include <QCryptographicHash>
#include <QFile>

namespace nv::send {

QByteArray sha256HexOfFile(const QString &path)
{
    constexpr qint64 kChunkBytes = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), kChunkBytes);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return hash.result().toHex();
}

} // namespace nv::send
