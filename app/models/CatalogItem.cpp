/*
 * Converts catalog items to and from JSON objects whose keys match the field names. It also
 * derives a short, stable media id from an item's identifying fields and classifies file names as
 * video by extension.
 */
#include "CatalogItem.h"

#include <QCryptographicHash>

namespace nv {

QJsonObject CatalogItem::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("fileName"), fileName},
                       {QStringLiteral("device"), device},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("sizeBytes"), sizeBytes},
                       {QStringLiteral("lastModified"), lastModified},
                       {QStringLiteral("isVideo"), isVideo},
                       {QStringLiteral("isCustomFolder"), isCustomFolder}};
}

// Missing or wrongly typed keys give empty strings, 0 or false, so every object yields an item.
CatalogItem CatalogItem::fromJson(const QJsonObject &o)
{
    CatalogItem item;
    item.id = o.value(QStringLiteral("id")).toString();
    item.fileName = o.value(QStringLiteral("fileName")).toString();
    item.device = o.value(QStringLiteral("device")).toString();
    item.folder = o.value(QStringLiteral("folder")).toString();
    item.sizeBytes = o.value(QStringLiteral("sizeBytes")).toInteger();
    item.lastModified = o.value(QStringLiteral("lastModified")).toInteger();
    item.isVideo = o.value(QStringLiteral("isVideo")).toBool();
    item.isCustomFolder = o.value(QStringLiteral("isCustomFolder")).toBool();
    return item;
}

// Equal device, folder, name and size always give the same id, so an unchanged file keeps its id,
// while a change in size produces a new one.
QString computeMediaId(const QString &device, const QString &folder, const QString &fileName, qint64 sizeBytes)
{
    const QString text = device + QLatin1Char('|') + folder + QLatin1Char('|') + fileName + QLatin1Char('|')
                         + QString::number(sizeBytes);
    // Keeps 16 of the 32 hex digits, which is 64 bits of the digest.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

bool isVideoFileName(const QString &fileName)
{
    // Lower-cased first, so "CLIP.MOV" matches ".mov".
    const QString lower = fileName.toLower();
    for (const char *ext : {".mp4", ".mov", ".mkv", ".avi"}) {
        if (lower.endsWith(QLatin1String(ext)))
            return true;
    }
    return false;
}

} // namespace nv
