#pragma once

// JPEG files built in memory for the thumbnail tests: real encoder output, with EXIF and comment segments
// spliced in by hand, so no binary fixture lives in the repository.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QtEndian>

namespace nv::test {

// A picture with detail, so its JPEG is not trivially small.
inline QImage patternImage(int width, int height, int seed = 1)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u ^ quint32(seed) * 83492791u;
            line[x] = qRgb((x * 255 / width + (h & 31)) & 255, (y * 255 / height + ((h >> 5) & 31)) & 255,
                           ((x + y + seed * 40) & 255) ^ ((h >> 10) & 15));
        }
    }
    return image;
}

inline QByteArray encodeImage(const QImage &image, const char *format, int quality = 85)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray jpegOf(int width, int height, int quality = 85, int seed = 1)
{
    return encodeImage(patternImage(width, height, seed), "JPEG", quality);
}

// One marker segment: FF marker, big-endian length (counting itself), payload.
inline QByteArray segment(quint8 marker, const QByteArray &payload)
{
    QByteArray out("\xFF", 1);
    out.append(char(marker));
    const quint16 length = quint16(payload.size() + 2);
    out.append(char(length >> 8)).append(char(length & 0xFF));
    return out + payload;
}

// Inserts segments right after the start-of-image marker of a JPEG.
inline QByteArray withSegmentsAfterSoi(const QByteArray &jpeg, const QByteArray &segments)
{
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// A comment segment of exactly `totalLength` bytes (at least 4), filled with a byte that never forms a marker.
inline QByteArray commentSegment(int totalLength, char fill = 'x')
{
    return segment(0xFE, QByteArray(totalLength - 4, fill));
}

// Grows a JPEG to exactly `totalLength` bytes with a comment segment after its start marker.
inline QByteArray paddedJpeg(const QByteArray &jpeg, int totalLength)
{
    return withSegmentsAfterSoi(jpeg, commentSegment(totalLength - int(jpeg.size())));
}

namespace detail {
inline void putU16(QByteArray &b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
inline void putU32(QByteArray &b, quint32 v) { putU16(b, quint16(v & 0xFFFF)); putU16(b, quint16(v >> 16)); }
inline void putEntry(QByteArray &b, quint16 tag, quint16 type, quint32 count, quint32 value)
{
    putU16(b, tag);
    putU16(b, type);
    putU32(b, count);
    if (type == 3 && count == 1) { // a SHORT sits left-aligned in the value field
        putU16(b, quint16(value));
        putU16(b, 0);
    } else {
        putU32(b, value);
    }
}
} // namespace detail

// An EXIF APP1 segment as cameras write it: IFD0 (an image description of `descriptionLength` bytes and,
// when non-zero, the orientation) linking to IFD1, whose JPEGInterchangeFormat points at the preview.
inline QByteArray exifSegment(const QByteArray &preview, int descriptionLength = 300, int orientation = 0)
{
    using namespace detail;
    const quint16 ifd0Entries = orientation ? 2 : 1;
    const quint32 ifd0 = 8;
    const quint32 ifd1 = ifd0 + 2 + 12 * ifd0Entries + 4;
    const quint32 description = ifd1 + 2 + 12 * 3 + 4;
    const quint32 previewOffset = description + quint32(descriptionLength);

    QByteArray tiff("II*\0", 4);
    putU32(tiff, ifd0);
    putU16(tiff, ifd0Entries);
    putEntry(tiff, 0x010E, 2, quint32(descriptionLength), description); // ImageDescription, ASCII
    if (orientation)
        putEntry(tiff, 0x0112, 3, 1, quint32(orientation));
    putU32(tiff, ifd1);
    putU16(tiff, 3);
    putEntry(tiff, 0x0103, 3, 1, 6); // Compression: JPEG
    putEntry(tiff, 0x0201, 4, 1, previewOffset); // JPEGInterchangeFormat
    putEntry(tiff, 0x0202, 4, 1, quint32(preview.size())); // JPEGInterchangeFormatLength
    putU32(tiff, 0);
    tiff.append(QByteArray(descriptionLength - 1, 'd')).append('\0');
    tiff.append(preview);
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

// A camera JPEG: main image `width`×`height` with an EXIF preview. Returns the file; `previewOffset`
// receives where the preview starts in it.
inline QByteArray cameraJpeg(const QByteArray &preview, int width, int height, qsizetype *previewOffset = nullptr,
                             const QByteArray &segmentsBefore = {})
{
    const QByteArray app1 = exifSegment(preview);
    const QByteArray file = withSegmentsAfterSoi(jpegOf(width, height), segmentsBefore + app1);
    if (previewOffset)
        *previewOffset = file.indexOf(preview);
    return file;
}

// A 160×120 preview of roughly 5 KB, as cameras embed.
inline QByteArray cameraPreview() { return jpegOf(160, 120, 75, 7); }

} // namespace nv::test
