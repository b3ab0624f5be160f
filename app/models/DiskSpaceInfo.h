#pragma once

#include <QMetaType>
#include <QString>

namespace nv {

// Free and total space of the drive (or, on Linux, the mounted volume) that holds the backup folder.
// Immutable once made; all zero and empty when the query failed.
struct DiskSpaceInfo
{
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    QString driveLabel;  // "Ổ C:" on Windows; "Ổ " + volume name (or mount point) on Linux
    QString driveLetter; // "C:" on Windows; the mount point ("/", "/media/an/USB") on Linux

    QString freeFormatted() const;
    QString totalFormatted() const;
    // A fraction, not a percentage: used / total clamped to 0.0..1.0, and 0 when totalBytes < 1.
    double usedPercent() const;

    // The record for a volume given its root path and name. A Windows drive root ("C:/", "d:\", "E:")
    // gives the letter form; any other root stands for itself, labelled by its name when it has one.
    static DiskSpaceInfo forVolume(qint64 totalBytes, qint64 freeBytes, const QString &rootPath,
                                   const QString &volumeName);

    friend bool operator==(const DiskSpaceInfo &, const DiskSpaceInfo &) = default;
};

// "0 B" below one byte; otherwise base 1024 with one decimal, units B to PB (2^60 prints "1024.0 PB").
QString formatBytes(qint64 bytes);

// The drive letter a Windows-style path names: its first character upper-cased when its second is ':',
// else "C" (also for paths shorter than two characters).
QString driveLetterOfPath(const QString &path);

} // namespace nv

Q_DECLARE_METATYPE(nv::DiskSpaceInfo)
