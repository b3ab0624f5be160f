#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nv {

// One device folder of the backup root, as the connect screen lists it.
struct BackupDeviceInfo
{
    QString name;
    QString path;
    int fileCount = 0;
    std::optional<QDateTime> lastBackupTime;   // local time

    BackupDeviceInfo copyWith(std::optional<QDateTime> time, int count) const { return {name, path, count, time}; }
    // "dd/MM/yyyy HH:mm" in local time (the year unpadded), or "Chưa rõ" without a time.
    QString formattedLastBackup() const;
    friend bool operator==(const BackupDeviceInfo &, const BackupDeviceInfo &) = default;
};

} // namespace nv
