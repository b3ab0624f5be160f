#pragma once

#include "models/RawScannedItem.h"
#include "models/ScanRoot.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

namespace nv {

struct DeviceAndFolder
{
    QString device;
    QString folder;

    friend bool operator==(const DeviceAndFolder &, const DeviceAndFolder &) = default;
};

// True when the lower-cased name ends with one of the photo and video extensions.
bool isMediaFileName(const QString &name);
// True for a folder the scan never enters: a dot-prefixed name or one of the build, tool and system
// folders, compared in lower case.
bool isExcludedFolderName(const QString &name);
// Device and album of a file found below a scan root. Paths split at both '\' and '/', so Windows-style
// paths give the same answer on every platform.
DeviceAndFolder deriveDeviceAndFolder(const QString &rootPath, const QString &filePath, bool isCustom);

// The media-library scan: photo and video files below the backup root and the custom folders.
class MediaScanner
{
public:
    MediaScanner() = delete;

    using Worker = QList<RawScannedItem> (*)(const QList<ScanRoot> &roots);

    // Blocking: walks the roots in order, never following or reporting links, and returns the media files
    // newest first. Unreadable folders and files, missing and empty roots are skipped silently.
    static QList<RawScannedItem> scanRootsWorker(const QList<ScanRoot> &roots);

    // Runs scanRootsWorker on a thread of its own and resumes on the caller's thread with its result.
    // No roots: the empty list at once, no thread. A failing worker is logged and gives the empty list.
    static QCoro::Task<QList<RawScannedItem>> scan(QList<ScanRoot> roots);
    // The same with another worker in place of scanRootsWorker.
    static QCoro::Task<QList<RawScannedItem>> scan(QList<ScanRoot> roots, Worker worker);
};

} // namespace nv
