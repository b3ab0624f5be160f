#pragma once

#include "http/HttpResponse.h"
#include "models/CatalogItem.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace nv {

// POST /api/check: which opaque keys (names or declared digests) are known. 500 for a body of the wrong shape.
HttpResponse answerKnownKeyCheck(const QByteArray &body, const QSet<QString> &knownFileKeys);
// POST /api/sync/check: which described files this PC holds, by the disk then by the catalog.
HttpResponse answerSyncCheck(const QByteArray &body, const QString &backupRoot, const QList<CatalogItem> &catalog);
// The text form of a JSON value as the check endpoints compare it (5 → "5", 2.5 → "2.5").
QString jsonValueText(const QJsonValue &value);

} // namespace nv
