/*
 * Finds a camera's embedded JPEG preview by scanning raw bytes for markers. It works either on a
 * buffer the caller already holds or on the first 64 KiB read from a file. It also names the
 * content type of a thumbnail from its first two bytes.
 */
#include "ExifThumbnail.h"

#include <QFile>

#include <algorithm>

namespace nv {

namespace {

constexpr qint64 kMinFileLength = 4096;
constexpr qint64 kHeadLength = 65536;
constexpr qsizetype kFirstStartPosition = 12;
constexpr qsizetype kEndSearchOffset = 1024;
constexpr qsizetype kMinPreviewLength = 1500;

bool startsWithStartOfImage(QByteArrayView block)
{
    return block.size() >= 2 && quint8(block[0]) == 0xFF && quint8(block[1]) == 0xD8;
}

// Smallest i with 12 <= i < n - 4 holding FF D8 FF; -1 when there is none.
qsizetype findPreviewStart(QByteArrayView block)
{
    // Searching from byte 12 skips the file's own start-of-image marker at byte 0.
    const qsizetype i = block.indexOf(QByteArrayView("\xFF\xD8\xFF", 3), kFirstStartPosition);
    return i >= 0 && i < block.size() - 4 ? i : -1;
}

// Position just past the first FF D9 found from start + 1024 on; -1 when there is none.
qsizetype findPreviewEnd(QByteArrayView block, qsizetype start)
{
    const qsizetype from = start + kEndSearchOffset;
    if (from >= block.size())
        return -1;
    const qsizetype j = block.indexOf(QByteArrayView("\xFF\xD9", 2), from);
    return j >= 0 ? j + 2 : -1;
}

} // namespace

std::optional<QByteArray> extractEmbeddedThumbnail(QByteArrayView head, qint64 fileLength)
{
    if (fileLength < kMinFileLength)
        return std::nullopt;
    // Bytes past the stated file length or past 64 KiB are never searched.
    const QByteArrayView block = head.first(std::min<qint64>({head.size(), fileLength, kHeadLength}));
    if (!startsWithStartOfImage(block))
        return std::nullopt;
    const qsizetype start = findPreviewStart(block);
    if (start < 0)
        return std::nullopt;
    const qsizetype end = findPreviewEnd(block, start);
    // Example: a start at 200 and FF D9 found at 4000 give an end of 4002 and a 3802-byte preview;
    // an FF D9 before byte 1224 is not looked at.
    if (end < 0 || end - start < kMinPreviewLength)
        return std::nullopt;
    return block.sliced(start, end - start).toByteArray();
}

std::optional<QByteArray> extractEmbeddedThumbnailFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 length = file.size();
    // This is checked before reading, so small files cost no read.
    if (length < kMinFileLength)
        return std::nullopt;
    const QByteArray head = file.read(std::min(length, kHeadLength));
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return extractEmbeddedThumbnail(head, length);
}

QByteArray thumbnailContentType(QByteArrayView bytes)
{
    // 0x89 0x50 are the first two bytes of the PNG signature.
    const bool png = bytes.size() >= 2 && quint8(bytes[0]) == 0x89 && quint8(bytes[1]) == 0x50;
    return png ? QByteArrayLiteral("image/png") : QByteArrayLiteral("image/jpeg");
}

} // namespace nv
