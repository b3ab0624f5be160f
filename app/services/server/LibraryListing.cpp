/*
 * Walks the backup root with std::filesystem to describe each device folder and to list a device's
 * files as JSON objects. Devices are the root's direct, non-hidden subfolders. Their totals come
 * from DeviceCounts, fed by every regular file directly in the device folder or anywhere below its
 * non-hidden subfolders. Symlinks are skipped at each level. The device walk uses error-code
 * overloads, so an unreadable folder just ends that walk. The file listing uses throwing calls
 * caught once and returns the files gathered so far with the error text.
 */
#include "LibraryListing.h"

#include <QJsonObject>
#include <QJsonValue>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace nv {

namespace fs = std::filesystem;

namespace {

// Converting through UTF-16 avoids the narrow-string encoding of std::filesystem paths.
fs::path toPath(const QString &text) { return fs::path(text.toStdU16String()); }
QString toText(const fs::path &path) { return QString::fromStdU16String(path.u16string()); }

// Converts the filesystem clock to the system clock, giving milliseconds since the Unix epoch.
qint64 toMilliseconds(fs::file_time_type time)
{
    const auto system = fs::file_time_type::clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

bool startsWithDot(const fs::path &path) { return toText(path.filename()).startsWith(QLatin1Char('.')); }

struct DeviceCounts
{
    qint64 files = 0;
    qint64 bytes = 0;
    std::optional<qint64> lastBackup;

    // A file is always counted, but its size and time are added only when both can be read; one
    // error skips both.
    void count(const fs::directory_entry &entry)
    {
        ++files;
        std::error_code ec;
        const auto size = entry.file_size(ec);
        if (ec)
            return;
        const auto time = entry.last_write_time(ec);
        if (ec)
            return;
        bytes += qint64(size);
        const qint64 ms = toMilliseconds(time);
        // lastBackup is the newest write time seen; it stays empty when no file gave one, and the
        // JSON then holds null.
        lastBackup = lastBackup ? qMax(*lastBackup, ms) : ms;
    }
};

void countTree(const fs::path &folder, DeviceCounts *counts)
{
    std::error_code ec;
    // directory_options::none does not descend into linked folders, and an error at the start or
    // while stepping ends the loop without throwing.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec))
            continue;
        if (it->is_regular_file(ec))
            counts->count(*it);
    }
}

QJsonObject describeDevice(const fs::directory_entry &deviceEntry)
{
    DeviceCounts counts;
    QJsonArray folders;
    std::error_code ec;
    fs::directory_iterator it(deviceEntry.path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_symlink(typeError))
            continue;
        // Only non-hidden subfolders are listed and counted; hidden ones contribute nothing.
        if (it->is_directory(typeError) && !startsWithDot(it->path())) {
            folders.append(toText(it->path().filename()));
            countTree(it->path(), &counts);
        } else if (it->is_regular_file(typeError)) {
            counts.count(*it);
        }
    }
    return QJsonObject{{QStringLiteral("deviceName"), toText(deviceEntry.path().filename())},
                       {QStringLiteral("totalFiles"), counts.files},
                       {QStringLiteral("totalBytes"), counts.bytes},
                       {QStringLiteral("lastBackupTime"), counts.lastBackup ? QJsonValue(*counts.lastBackup) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("folders"), folders}};
}

QJsonObject describeFile(const fs::directory_entry &entry, const QString &device, const QString &folder)
{
    return QJsonObject{{QStringLiteral("fileName"), toText(entry.path().filename())},
                       {QStringLiteral("device"), device},
                       {QStringLiteral("folder"), folder},
                       {QStringLiteral("sizeBytes"), qint64(entry.file_size())},
                       {QStringLiteral("lastModified"), toMilliseconds(entry.last_write_time())}};
}

} // namespace

DevicesListing listBackupDevices(const QString &backupRoot)
{
    DevicesListing listing;
    std::error_code ec;
    const fs::path root = toPath(backupRoot);
    if (!fs::is_directory(root, ec))
        return listing;
    listing.rootExists = true;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_symlink(typeError) || !it->is_directory(typeError) || startsWithDot(it->path()))
            continue;
        listing.devices.append(describeDevice(*it));
    }
    // Devices described before an iteration error are still returned along with the error text.
    if (ec)
        listing.error = QString::fromStdString(ec.message());
    return listing;
}

FilesListing listDeviceFiles(const QString &backupRoot, const QString &device, const QString &folder)
{
    FilesListing listing;
    const fs::path target = folder.isEmpty() ? toPath(backupRoot) / toPath(device) : toPath(backupRoot) / toPath(device) / toPath(folder);
    try {
        std::error_code ec;
        // A missing target gives an empty listing with no error.
        if (!fs::is_directory(target, ec))
            return listing;
        if (!folder.isEmpty()) {
            for (const fs::directory_entry &entry : fs::directory_iterator(target)) {
                if (!entry.is_symlink() && entry.is_regular_file())
                    listing.files.append(describeFile(entry, device, folder));
            }
            return listing;
        }
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(target)) {
            if (entry.is_symlink() || !entry.is_regular_file())
                continue;
            // The reported folder is the name of the file's immediate parent: root/device/x.jpg
            // gives the device's own name, and root/device/Camera/Trip/x.jpg gives Trip.
            listing.files.append(describeFile(entry, device, toText(entry.path().parent_path().filename())));
        }
    } catch (const std::exception &e) {
        listing.error = QString::fromStdString(e.what());
    }
    return listing;
}

} // namespace nv
