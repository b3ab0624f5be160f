/*
 * Builds cloud http and WebSocket URLs from a configured base and masks the vault token for log
 * lines. Both builders validate the base through baseUrl and then let joined append the path and
 * query. withoutTokenValue works on any finished URL.
 */
#include "CloudUrls.h"

#include <QStringList>

namespace nv::cloud {

namespace {

const QString kTokenKey = QStringLiteral("vaultToken");

std::optional<QUrl> baseUrl(const QString &base)
{
    QUrl url(base.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    url.setScheme(scheme);
    // The base's query and fragment are dropped, so only the call's own query ends up in the URL.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl joined(QUrl base, const QString &path, const QUrlQuery &query)
{
    QString prefix = base.path();
    // Trailing slashes go so that the joint has exactly one: base path "/v1/" and path
    // "/api/relay" give "/v1/api/relay".
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    base.setPath(prefix + path);
    if (!query.isEmpty())
        base.setQuery(query);
    return base;
}

} // namespace

std::optional<QUrl> httpUrl(const QString &base, const QString &path, const QUrlQuery &query)
{
    const auto url = baseUrl(base);
    if (!url)
        return std::nullopt;
    return joined(*url, path, query);
}

std::optional<QUrl> webSocketUrl(const QString &base, const QString &path, const QUrlQuery &query)
{
    auto url = baseUrl(base);
    if (!url)
        return std::nullopt;
    url->setScheme(url->scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    return joined(*url, path, query);
}

QString withoutTokenValue(const QUrl &url)
{
    const QUrlQuery query(url);
    if (!query.hasQueryItem(kTokenKey))
        return url.toString();
    QStringList parts;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyEncoded))
        parts.append(key + QLatin1Char('=') + (key == kTokenKey ? QString() : value));
    QUrl masked(url);
    masked.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return masked.toString();
}

} // namespace nv::cloud
