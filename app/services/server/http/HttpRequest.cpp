/*
 * Implements request helpers: header lookup by lower-case name, fully decoded query values, the
 * 100-continue check, and splitting a raw target into decoded path and query.
 */
#include "HttpRequest.h"

#include <QUrl>

namespace nv {

std::optional<QByteArray> HttpRequest::header(QByteArrayView lowerCaseName) const
{
    // Names are matched exactly against stored names the parser lowered; with a repeated header
    // the first one wins.
    for (const auto &[name, value] : headers) {
        if (name == lowerCaseName)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> HttpRequest::queryValue(const QString &key) const
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

bool HttpRequest::expectsContinue() const
{
    const auto expect = header("expect");
    return expect && expect->trimmed().compare("100-continue", Qt::CaseInsensitive) == 0;
}

void parseRequestTarget(const QByteArray &target, QString *path, QUrlQuery *query)
{
    const qsizetype mark = target.indexOf('?');
    const QByteArray rawPath = mark < 0 ? target : target.left(mark);
    *path = QUrl::fromPercentEncoding(rawPath);
    // A "+" in a query means a blank, as browsers and HTTP clients send forms.
    QByteArray rawQuery = mark < 0 ? QByteArray() : target.mid(mark + 1);
    // Example: "a+b%2Bc" becomes "a%20b%2Bc", which decodes to "a b+c", so an encoded plus still
    // survives as a plus.
    rawQuery.replace('+', "%20");
    query->setQuery(QString::fromLatin1(rawQuery));
}

} // namespace nv
