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
    QDateTime modified;    // local time; the item's date everywhere in the gallery
    qint64 sizeBytes = 0;
    QString folder;        // album name, as the scan derives it
    QString device;        // "PC" for custom folders, "Thiết bị" for shallow backup-root files
    QString rootPath;      // the scan root the file was found under
    bool isCustom = false; // that root is a custom folder

    static DesktopPhotoItem fromScanned(const RawScannedItem &raw);

    bool isVideo() const;
    QString fileSizeFormatted() const;
    QString deviceIcon() const;
    QString deviceAccentColor() const;

    friend bool operator==(const DesktopPhotoItem &, const DesktopPhotoItem &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::DesktopPhotoItem)
