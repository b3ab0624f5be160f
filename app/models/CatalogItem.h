#pragma once

#include <QJsonObject>
#include <QString>

namespace nv {

// One photo or video of the unified media catalog, as phones and peers see it.
struct CatalogItem
{
    QString id;
    QString fileName;
    QString device;
    QString folder;
    qint64 sizeBytes = 0;
    qint64 lastModified = 0;   // ms since 1970-01-01 UTC
    bool isVideo = false;
    bool isCustomFolder = false;

    QJsonObject toJson() const;
    static CatalogItem fromJson(const QJsonObject &object);
};

// First 16 hex digits of MD5("{device}|{folder}|{fileName}|{sizeBytes}").
QString computeMediaId(const QString &device, const QString &folder, const QString &fileName, qint64 sizeBytes);
// True for the video extensions the whole system recognises.
bool isVideoFileName(const QString &fileName);

} // namespace nv
