/*
 * Builds the compact JSON body of a sync check and reads the server's held keys back from its
 * answer. It also forms the check endpoint's URL from a server base URL.
 */
#include "SyncCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nv::send {

QByteArray buildSyncCheckBody(const QList<CheckItem> &items)
{
    QJsonArray list;
    for (const CheckItem &item : items) {
        list.append(QJsonObject{
            {QStringLiteral("key"), item.key},
            {QStringLiteral("device"), item.device},
            {QStringLiteral("folder"), item.folder},
            {QStringLiteral("fileName"), item.fileName},
            {QStringLiteral("sizeBytes"), item.sizeBytes},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), list}}).toJson(QJsonDocument::Compact);
}

std::optional<QSet<QString>> parseExistingKeys(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue keys = document.object().value(QLatin1String("existingKeys"));
    if (!keys.isArray())
        return std::nullopt;
    QSet<QString> result;
    for (const QJsonValue &key : keys.toArray()) {
        // A single non-string entry rejects the whole answer rather than dropping that one key; an
        // empty array gives an empty set, which still counts as a valid answer.
        if (!key.isString())
            return std::nullopt;
        result.insert(key.toString());
    }
    return result;
}

QUrl syncCheckUrl(const QUrl &server)
{
    // The query and fragment are dropped and trailing slashes trimmed before the suffix is
    // appended. A base path of /base/ becomes /base/api/sync/check, and an empty path becomes
    // /api/sync/check.
    QUrl url = server.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/sync/check"));
    return url;
}

} // namespace nv::send
