#pragma once

#include "models/RawScannedItem.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace nv {

// One media file of the gallery. Immutable once made.
struct DesktopPhotoItem
{
    QString file;          // full path
    QString fileName;
    qint64 modifiedMs = 0; // last modification, ms since 1970-01-01 UTC
    qint64 sizeBytes = 0;
    QString folder;        // album name, as the scan derives it
    QString device;        // "PC" for custom folders, "Thiết bị" for shallow backup-root files
    QString rootPath;      // the scan root the file was found under
    bool isCustom = false; // that root is a custom folder

    static DesktopPhotoItem fromScanned(const RawScannedItem &raw);

    // The modification time in local time: the item's date everywhere in the gallery. Made on demand, as
    // the local-time conversion is too slow to do for every file of a large library at each load.
    QDateTime modified() const { return QDateTime::fromMSecsSinceEpoch(modifiedMs); }
    bool isVideo() const;
    QString fileSizeFormatted() const;
    QString deviceIcon() const;
    QString deviceAccentColor() const;

    friend bool operator==(const DesktopPhotoItem &, const DesktopPhotoItem &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::DesktopPhotoItem)
