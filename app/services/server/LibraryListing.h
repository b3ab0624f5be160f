#pragma once

#include <QJsonArray>
#include <QString>

#include <optional>

namespace nv {

// Blocking walks of the backup root for /api/devices and /api/files. Links are never followed. Run them on
// a worker; they return plain values.

struct DevicesListing
{
    bool rootExists = false;
    QJsonArray devices;   // {deviceName, totalFiles, totalBytes, lastBackupTime, folders}
    QString error;        // listing the root itself failed
};
DevicesListing listBackupDevices(const QString &backupRoot);

struct FilesListing
{
    QJsonArray files;     // {fileName, device, folder, sizeBytes, lastModified}
    QString error;
};
// Every file below backupRoot/device (recursively) when folder is empty, else the direct files of
// backupRoot/device/folder. Names must already be sanitised.
FilesListing listDeviceFiles(const QString &backupRoot, const QString &device, const QString &folder);

} // namespace nv
