#pragma once

#include "models/DiskSpaceInfo.h"
#include "models/RawScannedItem.h"
#include "models/ScanRoot.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace nv {

// Stateless: every call opens the preferences store and holds nothing in memory.
class DesktopStorageService
{
public:
    DesktopStorageService() = delete;

    // The backup root; creates the folder if missing. With nothing stored, picks the default (D:\ on
    // Windows when it exists, else Documents), creates it, falling back to "Norvale_Backup" beside it,
    // and stores it without marking it configured.
    static QString getBackupDirectoryPath();
    // Creates the folder (with parents), stores it and marks it configured. On a creation failure nothing is
    // stored, false is returned and *error (when given) holds the reason.
    static bool setBackupDirectoryPath(const QString &path, QString *error = nullptr);
    static bool hasConfiguredBackupPath();

    static QStringList getCustomFolders();
    static void addCustomFolder(const QString &path);
    static void removeCustomFolder(const QString &path);

    // The stored token, returned as stored whatever its form. When absent, empty or no longer readable
    // (its protection key was lost), a new one is made and stored protected.
    static QString getOrCreateVaultToken();

    static bool getCloseToTray();
    static void setCloseToTray(bool value);

    // Never fails: the empty record when the drive cannot be read. A path that does not exist yet is
    // measured on the volume of its nearest existing parent. Windows reads the drive named by the path's
    // letter; Linux the mounted volume holding the path, its mount point standing where the letter stands.
    static DiskSpaceInfo getDiskSpace(const QString &path);

    // The media files below the roots, newest first, scanned on a thread of its own (see MediaScanner).
    static QCoro::Task<QList<RawScannedItem>> scanMediaFilesFast(QList<ScanRoot> roots);

    // Outside endpoints: empty (off) until the user sets them.
    static QString getCloudBaseUrl();
    static void setCloudBaseUrl(const QString &url);
    static QString getStunHost();
    static int getStunPort();
    static void setStun(const QString &host, int port);
    static QString getUpdatePublicKey();
    static void setUpdatePublicKey(const QString &key);

    // The preferences store, opened anew (its location follows the current environment).
    static std::unique_ptr<QSettings> openPreferences();
    // Linux: the INI file behind openPreferences(). Windows: empty (the registry holds the store).
    static QString preferencesFilePath();
};

enum class PathStyle { Windows, Posix };

PathStyle nativePathStyle();

// Joins a folder and a name with the style's separator (Windows style also turns '/' into '\').
QString joinPath(PathStyle style, const QString &folder, const QString &name);

// The first-choice backup root: "D:\Norvale Backup" on Windows when D:\ exists, else Documents + "Norvale Backup".
QString defaultBackupRoot(PathStyle style, bool driveDExists, const QString &documentsFolder);
// Where the backup root goes when the first choice cannot be created: Documents + "Norvale_Backup".
QString fallbackBackupRoot(PathStyle style, const QString &documentsFolder);

// "norvale_vault_" + number + "_" + suffix padded to six digits. number must have 13 digits, suffix < 10^6.
QString makeVaultToken(quint64 number, quint32 suffix);
// A new token from the system's secure random source.
QString generateVaultToken();

// The path itself when it exists, else its nearest existing parent (absolute, cleaned).
QString nearestExistingPath(const QString &path);

} // namespace nv
