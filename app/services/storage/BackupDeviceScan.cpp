/*
 * Lists the folders directly under a backup root and, for each one, walks its whole tree to count
 * regular files and find the newest write time. Every filesystem call takes an error_code, so a
 * failure ends a loop quietly with what was gathered so far instead of throwing.
 */
#include "BackupDeviceScan.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace nv {

namespace fs = std::filesystem;

namespace {

BackupDeviceInfo countDevice(const fs::path &folder)
{
    BackupDeviceInfo device;
    device.name = QString::fromStdU16String(folder.filename().u16string());
    device.path = QDir::toNativeSeparators(QString::fromStdU16String(folder.u16string()));
    std::optional<fs::file_time_type> newest;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    // increment(ec) is used instead of ++it, so an unreadable subfolder stops this device's walk
    // with a partial count instead of throwing.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // Links are tested first, so a link to a file or folder is neither counted nor entered.
        if (it->is_symlink(typeError) || !it->is_regular_file(typeError))
            continue;
        ++device.fileCount;
        std::error_code timeError;
        const auto time = it->last_write_time(timeError);
        if (!timeError && (!newest || time > *newest))
            newest = time;
    }
    if (newest) {
        // to_sys moves the file-clock time onto system_clock so it can become epoch milliseconds;
        // when no file time was readable, lastBackupTime stays as constructed.
        const auto system = fs::file_time_type::clock::to_sys(*newest);
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
        device.lastBackupTime = QDateTime::fromMSecsSinceEpoch(ms);
    }
    return device;
}

} // namespace

QList<BackupDeviceInfo> scanBackupDeviceFolders(const QString &backupRoot)
{
    QList<BackupDeviceInfo> devices;
    std::error_code ec;
    fs::directory_iterator it(fs::path(backupRoot.toStdU16String()), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_symlink(typeError) || !it->is_directory(typeError))
            continue;
        if (QString::fromStdU16String(it->path().filename().u16string()).startsWith(QLatin1Char('.')))
            continue;
        devices.append(countDevice(it->path()));
    }
    return devices;
}

} // namespace nv
