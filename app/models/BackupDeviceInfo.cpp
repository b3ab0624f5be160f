/*
 * Formats a device folder's last backup time as day/month/year and hour:minute in local time, with
 * zero-padded fields.
 */
#include "BackupDeviceInfo.h"

namespace nv {

QString BackupDeviceInfo::formattedLastBackup() const
{
    // Without a time, returns a fixed placeholder text.
    if (!lastBackupTime)
        return QString::fromUtf8("Chưa rõ");
    const QDateTime t = lastBackupTime->toLocalTime();
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(t.date().day(), 2, 10, QLatin1Char('0'))
        .arg(t.date().month(), 2, 10, QLatin1Char('0'))
        .arg(t.date().year())
        .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}

} // namespace nv
