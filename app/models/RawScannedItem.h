#pragma once

#include <QMetaType>
#include <QString>

namespace nv {

// One media file found by the library scan. A plain value: made on the scan's worker thread and handed
// to the event loop as is.
struct RawScannedItem
{
    QString path;          // absolute path of the file
    QString fileName;      // last path component
    qint64 lastModified = 0; // modification time, ms since 1970-01-01 UTC
    qint64 sizeBytes = 0;
    QString folder;        // album name, derived from the path below the root
    QString device;        // device name, derived from the path below the root
    QString rootPath;      // the scan root the file was found under, as given
    bool isCustom = false; // that root's flag

    // Newest first; equal times in no particular order.
    static bool newerThan(const RawScannedItem &a, const RawScannedItem &b);

    friend bool operator==(const RawScannedItem &, const RawScannedItem &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::RawScannedItem)
