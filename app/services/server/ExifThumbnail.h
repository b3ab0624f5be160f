#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace nv {

// Cuts a camera's embedded preview out of the first bytes of a JPEG without decoding anything: the second
// start-of-image marker from byte 12 on, up to the first end-of-image marker at least 1024 bytes after it.
// Only files of at least 4096 bytes and previews of at least 1500 bytes lying wholly within the first
// 64 KiB count. `head` is the start of the file (more than 64 KiB is ignored); `fileLength` its full size.
std::optional<QByteArray> extractEmbeddedThumbnail(QByteArrayView head, qint64 fileLength);

// The same over a file on disk; reads at most 64 KiB. Any open or read error gives nothing.
std::optional<QByteArray> extractEmbeddedThumbnailFromFile(const QString &path);

// "image/png" when the bytes start with 0x89 0x50, else "image/jpeg".
QByteArray thumbnailContentType(QByteArrayView bytes);

} // namespace nv
