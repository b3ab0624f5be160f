#pragma once

#include "models/DesktopPhotoItem.h"

#include <QMetaType>
#include <QString>

namespace nv {

// One album: the items that share one device and one folder name. Immutable once made.
struct DesktopAlbumFolder
{
    QString name;
    QString path;          // parent folder of the cover item's file
    QString device;
    bool isCustom = false; // the cover item's flag
    int itemCount = 0;
    qint64 totalBytes = 0;
    DesktopPhotoItem coverItem; // the album's most recently modified file

    QString formattedSize() const;
    QString folderIcon() const;
    QString deviceColor() const;

    friend bool operator==(const DesktopAlbumFolder &, const DesktopAlbumFolder &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::DesktopAlbumFolder)
