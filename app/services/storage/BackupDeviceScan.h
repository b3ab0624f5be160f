#pragma once

#include "models/BackupDeviceInfo.h"

#include <QList>

namespace nv {

// The device folders directly under the backup root (dot-prefixed ones skipped), each with the number of
// files below it and the newest modification time. Links are not followed. Blocking: run it on a worker.
QList<BackupDeviceInfo> scanBackupDeviceFolders(const QString &backupRoot);

} // namespace nv
