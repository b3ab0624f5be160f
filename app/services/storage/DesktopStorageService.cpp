/*
 * Keeps the desktop app's preferences in a QSettings store: the backup root, custom scan folders,
 * vault token, tray setting and outside endpoints, along with a few pure path and token rules.
 * Every static method opens the store anew through openPreferences and reads or writes one or two
 * keys. On writes it calls commit, so a failure is logged at once. The backup root is resolved
 * lazily: getBackupDirectoryPath stores a default the first time, while setBackupDirectoryPath
 * also marks the root as configured. The vault token is written only in protected form through
 * SecretProtector, and a clear-text value found on read is rewritten protected.
 */
#include "DesktopStorageService.h"

#include "services/platform/SecretProtector.h"
#include "services/storage/MediaScanner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>

#include <filesystem>
#include <system_error>

namespace nv {

namespace {

// These are the keys in the preferences store; renaming one leaves the value saved under the old
// key unread.
const QString kBackupPath = QStringLiteral("norvale_desktop_backup_path");
const QString kHasConfiguredBackupPath = QStringLiteral("norvale_has_configured_backup_path");
const QString kCustomFolders = QStringLiteral("norvale_desktop_custom_folders");
const QString kVaultToken = QStringLiteral("norvale_desktop_vault_token");
const QString kCloseToTray = QStringLiteral("norvale_desktop_close_to_tray");
const QString kCloudBaseUrl = QStringLiteral("norvale_cloud_base_url");
const QString kStunHost = QStringLiteral("norvale_stun_host");
const QString kStunPort = QStringLiteral("norvale_stun_port");
const QString kUpdatePublicKey = QStringLiteral("norvale_update_public_key");

// Used when no STUN port is stored or the stored one is not a valid port; it matches
// EndpointSettings' own default.
constexpr int kDefaultStunPort = 19302;

const QString kOrganization = QStringLiteral("Norvale");
const QString kApplication = QStringLiteral("Norvale Desktop");

void logLine(const QString &message)
{
    qWarning().noquote() << QStringLiteral("[DesktopStorageService] ") + message;
}

// Writes pending changes now so a failure is seen (and logged) by the operation that caused it.
bool commit(QSettings &prefs)
{
    // sync() flushes the file and re-reads it, so status() reflects this write; any status other
    // than NoError counts as a failure.
    prefs.sync();
    if (prefs.status() == QSettings::NoError)
        return true;
    logLine(QStringLiteral("Error writing preferences to %1 (status %2)").arg(prefs.fileName()).arg(int(prefs.status())));
    return false;
}

std::filesystem::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    // Windows paths go in as wide strings; elsewhere QFile::encodeName gives the bytes the local
    // file system expects, so non-ASCII names survive.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Creates the folder with its parents; true when it exists as a folder afterwards.
bool createFolder(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty path");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(toFsPath(path), ec);
    // An existing non-folder at the path is reported as not_a_directory, whatever
    // create_directories itself returned.
    if (!ec && !QFileInfo(path).isDir())
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec && error)
        *error = QString::fromLocal8Bit(ec.message()) + QStringLiteral(": ") + path;
    return !ec;
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool driveDExists()
{
#ifdef Q_OS_WIN
    return QFileInfo(QStringLiteral("D:/")).isDir();
#else
    return false;
#endif
}

// Tries the first-choice root, then the fallback name in Documents; the fallback is returned even
// if it could not be created, so callers always get a path.
QString createDefaultBackupRoot()
{
    const PathStyle style = nativePathStyle();
    const QString documents = documentsFolder();
    const QString chosen = defaultBackupRoot(style, driveDExists(), documents);
    QString error;
    if (createFolder(chosen, &error))
        return chosen;
    logLine(QStringLiteral("Error creating default backup dir: ") + error);
    const QString fallback = fallbackBackupRoot(style, documents);
    createFolder(fallback, nullptr);
    return fallback;
}

// Stores the token protected; never in clear text. False (logged) when protection is unavailable.
bool storeVaultToken(QSettings &prefs, const QString &token)
{
    const QString protectedToken = SecretProtector::protect(token);
    // An empty result means protection failed; the key is then left untouched rather than written
    // in clear text.
    if (protectedToken.isEmpty()) {
        logLine(QStringLiteral("Vault token not stored: it cannot be protected"));
        return false;
    }
    prefs.setValue(kVaultToken, protectedToken);
    return commit(prefs);
}

} // namespace

// --- Pure rules -----------------------------------------------------------------------------------

PathStyle nativePathStyle()
{
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

QString joinPath(PathStyle style, const QString &folder, const QString &name)
{
    const QChar separator = style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString base = folder;
    if (style == PathStyle::Windows)
        base.replace(QLatin1Char('/'), separator);
    // Examples: Windows with "C:/x" and "y" gives "C:\x\y"; Posix with "/home/u/" and "y" gives
    // "/home/u/y"; an empty folder yields just the name.
    if (!base.isEmpty() && !base.endsWith(separator))
        base += separator;
    return base + name;
}

QString defaultBackupRoot(PathStyle style, bool driveDExists, const QString &documentsFolder)
{
    if (style == PathStyle::Windows && driveDExists)
        return QStringLiteral("D:\\Norvale Backup");
    return joinPath(style, documentsFolder, QStringLiteral("Norvale Backup"));
}

QString fallbackBackupRoot(PathStyle style, const QString &documentsFolder)
{
    return joinPath(style, documentsFolder, QStringLiteral("Norvale_Backup"));
}

QString makeVaultToken(quint64 number, quint32 suffix)
{
    // The suffix is zero-padded to six digits: number 1234567890123 with suffix 42 ends in
    // "_1234567890123_000042".
    return QStringLiteral("norvale_vault_%1_%2").arg(number).arg(suffix, 6, 10, QLatin1Char('0'));
}

QString generateVaultToken()
{
    QRandomGenerator *random = QRandomGenerator::system();
    // bounded(low, high) excludes high, so number lies in [10^12, 10^13) and always has exactly 13
    // digits, and the suffix is below 10^6, as makeVaultToken requires.
    const quint64 number = random->bounded(Q_UINT64_C(1000000000000), Q_UINT64_C(10000000000000));
    const quint32 suffix = random->bounded(1000000U);
    return makeVaultToken(number, suffix);
}

QString nearestExistingPath(const QString &path)
{
    // The path is made absolute first, so a relative path climbs toward the file-system root.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        // At the root the parent equals the path itself, so a path with no existing ancestor stops
        // there instead of looping; e.g. a missing "/a/b/c" under an existing "/a" returns "/a".
        if (parent == current)
            break;
        current = parent;
    }
    return current;
}

// --- Preferences store ----------------------------------------------------------------------------

QString DesktopStorageService::preferencesFilePath()
{
#ifdef Q_OS_WIN
    return {};
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + kOrganization
           + QLatin1Char('/') + kApplication + QStringLiteral(".conf");
#endif
}

std::unique_ptr<QSettings> DesktopStorageService::openPreferences()
{
#ifdef Q_OS_WIN
    // The native format with user scope keeps the values in the current user's registry.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
#else
    // An explicit path: QSettings caches its default location per process, but HOME/XDG may change.
    return std::make_unique<QSettings>(preferencesFilePath(), QSettings::IniFormat);
#endif
}

// --- Backup folder --------------------------------------------------------------------------------

QString DesktopStorageService::getBackupDirectoryPath()
{
    const auto prefs = openPreferences();
    const QString stored = prefs->value(kBackupPath).toString();
    if (!stored.isEmpty()) {
        createFolder(stored, nullptr); // a deleted folder comes back; failure still returns the stored path
        return stored;
    }
    const QString chosen = createDefaultBackupRoot();
    // The value is stored without kHasConfiguredBackupPath, so hasConfiguredBackupPath stays false
    // until the user picks a folder; later calls return this stored value.
    prefs->setValue(kBackupPath, chosen);
    commit(*prefs);
    return chosen;
}

bool DesktopStorageService::setBackupDirectoryPath(const QString &path, QString *error)
{
    QString reason;
    // The folder is created before anything is stored, so a failed choice leaves the previous root
    // in place.
    if (!createFolder(path, &reason)) {
        logLine(QStringLiteral("Error setting backup dir: ") + reason);
        if (error)
            *error = reason;
        return false;
    }
    const auto prefs = openPreferences();
    prefs->setValue(kBackupPath, path);
    prefs->setValue(kHasConfiguredBackupPath, true);
    // A write failure here still leaves the folder created on disk.
    if (!commit(*prefs)) {
        if (error)
            *error = QStringLiteral("the preferences could not be written");
        return false;
    }
    return true;
}

bool DesktopStorageService::hasConfiguredBackupPath()
{
    return openPreferences()->value(kHasConfiguredBackupPath, false).toBool();
}

// --- Custom folders -------------------------------------------------------------------------------

QStringList DesktopStorageService::getCustomFolders()
{
    return openPreferences()->value(kCustomFolders).toStringList();
}

void DesktopStorageService::addCustomFolder(const QString &path)
{
    const auto prefs = openPreferences();
    QStringList folders = prefs->value(kCustomFolders).toStringList();
    // Duplicates are ignored and nothing is written when the path is already listed; the
    // comparison is exact and case-sensitive.
    if (folders.contains(path))
        return;
    folders.append(path);
    prefs->setValue(kCustomFolders, folders);
    commit(*prefs);
}

void DesktopStorageService::removeCustomFolder(const QString &path)
{
    const auto prefs = openPreferences();
    QStringList folders = prefs->value(kCustomFolders).toStringList();
    // removeOne removes only the first exact match and returns false when there is none, in which
    // case nothing is written.
    if (!folders.removeOne(path))
        return;
    prefs->setValue(kCustomFolders, folders);
    commit(*prefs);
}

// --- Vault token ----------------------------------------------------------------------------------

QString DesktopStorageService::getOrCreateVaultToken()
{
    const auto prefs = openPreferences();
    const QString stored = prefs->value(kVaultToken).toString();
    if (!stored.isEmpty()) {
        const std::optional<QString> token = SecretProtector::unprotect(stored);
        // An empty or missing result from unprotect counts as unreadable and leads to a new token
        // below.
        if (token && !token->isEmpty()) {
            if (!SecretProtector::isProtected(stored))
                storeVaultToken(*prefs, *token); // legacy clear text: keep the same token, now protected
            return *token;
        }
        // Its protection key is gone, so the old token is lost for good: a new one is made and every
        // phone and peer PC has to pair again.
        logLine(QStringLiteral("Stored vault token cannot be read; making a new one"));
    }
    const QString token = generateVaultToken();
    // The token is returned even when storeVaultToken fails; in that case the next call finds
    // nothing stored and makes a different token.
    storeVaultToken(*prefs, token);
    return token;
}

// --- Close to tray --------------------------------------------------------------------------------

bool DesktopStorageService::getCloseToTray()
{
    // Defaults to true when the key was never written.
    return openPreferences()->value(kCloseToTray, true).toBool();
}

void DesktopStorageService::setCloseToTray(bool value)
{
    const auto prefs = openPreferences();
    prefs->setValue(kCloseToTray, value);
    commit(*prefs);
}

// --- Disk space -----------------------------------------------------------------------------------

DiskSpaceInfo DesktopStorageService::getDiskSpace(const QString &path)
{
#ifdef Q_OS_WIN
    // The drive root is built from the letter that driveLetterOfPath gives, so a path that does
    // not exist yet still maps to its drive.
    const QString volumePath = driveLetterOfPath(path) + QStringLiteral(":/");
#else
    if (path.isEmpty()) {
        logLine(QStringLiteral("Error getting disk space: empty path"));
        return {};
    }
    const QString volumePath = nearestExistingPath(path);
#endif
    const QStorageInfo storage(volumePath);
    // A negative bytesTotal() means the size is unknown; like an invalid or unready volume, it
    // yields the default record.
    if (!storage.isValid() || !storage.isReady() || storage.bytesTotal() < 0) {
        logLine(QStringLiteral("Error getting disk space: no readable volume at ") + volumePath);
        return {};
    }
    // bytesAvailable: what this user can still write (reserved blocks excluded).
    return DiskSpaceInfo::forVolume(storage.bytesTotal(), storage.bytesAvailable(), storage.rootPath(),
                                    storage.name());
}

// --- Media scan ----------------------------------------------------------------------------------

QCoro::Task<QList<RawScannedItem>> DesktopStorageService::scanMediaFilesFast(QList<ScanRoot> roots)
{
    // Forwards to MediaScanner::scan; the result list, newest first, is passed through unchanged.
    auto scan = MediaScanner::scan(std::move(roots));
    co_return co_await scan;
}

// --- Outside endpoints ----------------------------------------------------------------------------

QString DesktopStorageService::getCloudBaseUrl()
{
    return openPreferences()->value(kCloudBaseUrl, QString()).toString();
}

void DesktopStorageService::setCloudBaseUrl(const QString &url)
{
    const auto prefs = openPreferences();
    prefs->setValue(kCloudBaseUrl, url);
    commit(*prefs);
}

QString DesktopStorageService::getStunHost()
{
    return openPreferences()->value(kStunHost, QString()).toString();
}

int DesktopStorageService::getStunPort()
{
    bool ok = false;
    // toInt fails for non-numeric text and the range 1..65535 is checked, so e.g. a stored "abc"
    // or 70000 falls back to 19302 with a log line.
    const int port = openPreferences()->value(kStunPort, kDefaultStunPort).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        logLine(QStringLiteral("Stored STUN port is not a port number; using %1").arg(kDefaultStunPort));
        return kDefaultStunPort;
    }
    return port;
}

void DesktopStorageService::setStun(const QString &host, int port)
{
    const auto prefs = openPreferences();
    prefs->setValue(kStunHost, host);
    prefs->setValue(kStunPort, port);
    // Host and port are flushed by one commit.
    commit(*prefs);
}

QString DesktopStorageService::getUpdatePublicKey()
{
    return openPreferences()->value(kUpdatePublicKey, QString()).toString();
}

void DesktopStorageService::setUpdatePublicKey(const QString &key)
{
    const auto prefs = openPreferences();
    prefs->setValue(kUpdatePublicKey, key);
    commit(*prefs);
}

} // namespace nv
