#pragma once

#include <QByteArray>
#include <QString>

namespace nv::send {

// Lower-case hex SHA-256 of a file, read in chunks so any size fits in a few MiB of memory.
// Empty when the file cannot be read to its end. Blocking: run it off the event loop.
QByteArray sha256HexOfFile(const QString &path);

} // namespace nv::send
