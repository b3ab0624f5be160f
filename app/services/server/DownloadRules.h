#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace nv {

// The inclusive byte range a "range" header asks for, when it can be served; none means the whole file.
std::optional<std::pair<qint64, qint64>> parseByteRange(const QByteArray &rangeHeader, qint64 length);
// inline; filename="<name percent-encoded as a URI component>"
QByteArray contentDisposition(const QString &fileName);
// The standard type for the path's extension, "application/octet-stream" when there is none.
QByteArray mimeTypeForPath(const QString &path);

} // namespace nv
