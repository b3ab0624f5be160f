/*
 * Helpers for serving a file download: they read a single byte range from a range header, build
 * the content-disposition value and pick a MIME type by extension alone, without reading the file.
 */
#include "DownloadRules.h"

#include <QList>
#include <QMimeDatabase>
#include <QUrl>

namespace nv {

namespace {

std::optional<qint64> parseInteger(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// Worked with a length of 1000: "bytes=100-199" gives 100..199, "bytes=500-" gives 500..999,
// "bytes=-300" gives 700..999, and "bytes=1000-" gives none because the start is past the end.
std::optional<std::pair<qint64, qint64>> parseByteRange(const QByteArray &rangeHeader, qint64 length)
{
    if (!rangeHeader.startsWith("bytes="))
        return std::nullopt;
    const QList<QByteArray> parts = rangeHeader.mid(6).split('-');
    const QByteArray firstText = parts.value(0);
    const QByteArray lastText = parts.value(1);
    qint64 first = parseInteger(firstText).value_or(0);
    const bool hasLast = !lastText.trimmed().isEmpty() && parseInteger(lastText).has_value();
    qint64 last = hasLast ? parseInteger(lastText).value_or(0) : length - 1;
    if (firstText.trimmed().isEmpty() && hasLast) {
        // "bytes=-N": the final N bytes.
        first = qMax<qint64>(0, length - last);
        last = length - 1;
    }
    if (first < 0 || first >= length || last < first || last >= length)
        return std::nullopt;
    return std::make_pair(first, last);
}

QByteArray contentDisposition(const QString &fileName)
{
    // Characters outside the unreserved set and these five are percent-encoded, so "a b.jpg"
    // becomes "a%20b.jpg".
    return "inline; filename=\"" + QUrl::toPercentEncoding(fileName, "!'()*") + "\"";
}

QByteArray mimeTypeForPath(const QString &path)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name().toLatin1() : QByteArray("application/octet-stream");
}

} // namespace nv
