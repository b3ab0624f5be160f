/*
 * Keeps the desktop side's sync state in one QObject: it starts the sync server and folds each
 * transfer event into a capped log, running totals and a per-device list, then tells observers
 * through changed() and serverStatusChanged(). The constructor launches initialize(). It reads
 * stored settings, awaits the server start, then awaits the device scan, then starts the drive
 * space read and emits initialized() without waiting for that read. Folder walks and disk reads
 * run on worker threads and are awaited as coroutines. After each await, a QPointer and m_disposed
 * decide whether the object may still be touched. Overlapping rescan requests collapse through
 * m_isScanningDevices, m_rescanPending and a single-shot timer.
 */
#include "DesktopSyncProvider.h"

#include "state/PairingPayload.h"
#include "services/server/NetworkAddresses.h"
#include "services/server/SyncServer.h"
#include "services/storage/BackupDeviceScan.h"
#include "services/storage/DesktopStorageService.h"

#include <QDebug>
#include <QDir>
#include <QHostInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[DesktopSyncProvider] ");
const QString kAutoSyncKey = QStringLiteral("norvale_swarm_auto_sync");
} // namespace

// Uses binary units, so 1048576 bytes/s is the MB threshold. For example, 1572864 gives "1.5 MB/s"
// and 512000 gives "500 KB/s".
QString formatSwarmSpeed(double bytesPerSecond)
{
    // The negated comparison also returns empty for NaN, since NaN > 0 is false.
    if (!(bytesPerSecond > 0))
        return {};
    const double mb = bytesPerSecond / 1048576.0;
    if (mb >= 1.0)
        return QStringLiteral("%1 MB/s").arg(mb, 0, 'f', 1);
    return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 0);
}

void sortDevicesByName(QList<BackupDeviceInfo> &devices)
{
    // The stable sort keeps the previous order among names that are equal after lower-casing.
    std::stable_sort(devices.begin(), devices.end(), [](const BackupDeviceInfo &a, const BackupDeviceInfo &b) {
        return a.name.toLower() < b.name.toLower();
    });
}

DesktopSyncProvider::DesktopSyncProvider(QObject *parent)
    : DesktopSyncProvider(Options(), parent)
{
}

// m_port starts at the requested port and is replaced by whatever port the server reports once
// startServer() finishes.
DesktopSyncProvider::DesktopSyncProvider(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_server(new SyncServer(this))
    , m_port(options.port)
{
    if (!options.listenAddress.isNull())
        m_server->setListenAddress(options.listenAddress);
    // Single-shot, so each restartRescanTimer() call leads to at most one scan.
    m_deviceRescanTimer.setSingleShot(true);
    connect(&m_deviceRescanTimer, &QTimer::timeout, this, &DesktopSyncProvider::startDeviceScan);
    // Completion of this coroutine is only observable through initialized() and isInitialized().
    initialize();
}

// Stops the server without waiting for it.
DesktopSyncProvider::~DesktopSyncProvider() { dispose(); }

QCoro::Task<> DesktopSyncProvider::initialize()
{
    // The coroutine can resume after this object is deleted; self turns null in that case, and
    // every later step checks it first.
    QPointer<DesktopSyncProvider> self(this);
    m_hasConfiguredBackupPath = DesktopStorageService::hasConfiguredBackupPath();
    m_backupPath = DesktopStorageService::getBackupDirectoryPath();
    m_vaultToken = DesktopStorageService::getOrCreateVaultToken();
    m_localIps = getLocalIpAddresses();
    // Falls back to the loopback address when no local address is found.
    m_selectedIp = m_localIps.isEmpty() ? QStringLiteral("127.0.0.1") : m_localIps.first();
    {
        // The block ends the preferences object's life before the first await.
        const auto preferences = DesktopStorageService::openPreferences();
        m_autoSyncEnabled = preferences->value(kAutoSyncKey, false).toBool();
    }
    auto starting = startServer();
    co_await starting;
    if (!self || m_disposed)
        co_return;
    auto scanning = scanBackupDevices();
    co_await scanning;
    if (!self || m_disposed)
        co_return;
    // Not awaited, so initialized() can fire while m_diskSpace is still empty.
    refreshDriveSpace();
    // Paired PCs and the swarm join this sequence when they exist.
    m_initialized = true;
    emit initialized();
}

QCoro::Task<> DesktopSyncProvider::startServer()
{
    QPointer<DesktopSyncProvider> self(this);
    // Every transfer event the server reports is routed into onTransferEvent().
    auto starting = m_server->start(m_backupPath, [this](const TransferEvent &e) { onTransferEvent(e); }, m_port, m_vaultToken);
    const bool started = co_await starting;
    if (!self)
        co_return;
    if (!started)
        qWarning().noquote() << kLog + QStringLiteral("Server start failed: %1").arg(m_server->lastError());
    // The running flag and port are read back from the server even after a failed start, so the
    // status signal reflects the server's real state.
    m_isServerRunning = m_server->isRunning();
    m_port = m_server->port();
    emit serverStatusChanged(m_selectedIp, m_isServerRunning, m_port);
    notify();
}

void DesktopSyncProvider::onTransferEvent(const TransferEvent &event)
{
    // The log is kept newest first. With the cap of 50, the 51st event drops the oldest.
    m_transferLogs.prepend(event);
    if (m_transferLogs.size() > kMaxTransferLogs)
        m_transferLogs.removeLast();
    const bool completed = event.status == TransferStatus::completed;
    if (completed) {
        ++m_totalReceivedCount;
        m_totalReceivedBytes += event.fileSize;
        // The device name is the label text before " / ". For example, "Phone / IMG_1.jpg" gives
        // "Phone". A label without the separator gives an empty name, which recordArrival ignores.
        const QStringList pieces = event.label.split(QStringLiteral(" / "));
        recordArrival(pieces.size() < 2 ? QString() : pieces.first().trimmed());
        // Each completion pushes the rescan back, so a burst of transfers ends in one scan
        // rescanAfterTransferMs after the last one.
        restartRescanTimer(m_options.rescanAfterTransferMs);
        if (m_onFileReceived) {
            // Exceptions from the hook are swallowed so that the counters, the log and the
            // notification below still happen.
            try {
                m_onFileReceived(event);
            } catch (...) {
            }
        }
    }
    // Progress events notify at most once per notifyThrottleMs, while completed and failed events
    // always notify. With the default of 200, events at 0, 50 and 210 ms notify at 0 and 210.
    const bool due = !m_sinceLastNotify.isValid() || m_sinceLastNotify.elapsed() >= m_options.notifyThrottleMs;
    if (due || completed || event.status == TransferStatus::failed)
        notify();
}

void DesktopSyncProvider::recordArrival(const QString &deviceName)
{
    if (deviceName.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (BackupDeviceInfo &device : m_backupDevices) {
        if (device.name == deviceName) {
            // A known device keeps its list position, so no re-sort is needed.
            device = device.copyWith(now, device.fileCount + 1);
            return;
        }
    }
    // A new device's path is the backup root joined with its name in native separators. It starts
    // with one file, and the list is re-sorted.
    m_backupDevices.append({deviceName, QDir::toNativeSeparators(m_backupPath + QLatin1Char('/') + deviceName), 1, now});
    sortDevicesByName(m_backupDevices);
}

void DesktopSyncProvider::restartRescanTimer(int delayMs)
{
    m_deviceRescanTimer.stop();
    m_deviceRescanTimer.start(delayMs);
}

void DesktopSyncProvider::notify()
{
    // Restarting the clock here makes every notification, not only throttled ones, reset the
    // throttle window.
    m_sinceLastNotify.start();
    emit changed();
}

QCoro::Task<> DesktopSyncProvider::scanBackupDevices()
{
    if (m_backupPath.isEmpty())
        co_return;
    // A request during a running scan only marks a follow-up. When the running scan ends, one
    // follow-up is scheduled, however many requests arrived.
    if (m_isScanningDevices) {
        m_rescanPending = true;
        co_return;
    }
    // A missing root empties the list without starting a worker.
    if (!QDir(m_backupPath).exists()) {
        m_backupDevices.clear();
        notify();
        co_return;
    }
    m_isScanningDevices = true;
    notify();
    QPointer<DesktopSyncProvider> self(this);
    // The path is copied so that the worker thread never reads the member.
    const QString root = m_backupPath;
    QFuture<QList<BackupDeviceInfo>> walking = QtConcurrent::run([root] { return scanBackupDeviceFolders(root); });
    QList<BackupDeviceInfo> devices = co_await walking;
    if (!self)
        co_return;
    sortDevicesByName(devices);
    m_backupDevices = devices;
    m_isScanningDevices = false;
    notify();
    // No follow-up scan is scheduled after dispose.
    if (m_rescanPending && !m_disposed) {
        m_rescanPending = false;
        restartRescanTimer(m_options.rescanFollowUpMs);
    }
}

QCoro::Task<> DesktopSyncProvider::refreshDriveSpace()
{
    if (m_backupPath.isEmpty())
        co_return;
    QPointer<DesktopSyncProvider> self(this);
    const QString path = m_backupPath;
    // The disk is read on a worker thread from a copy of the path.
    QFuture<DiskSpaceInfo> reading = QtConcurrent::run([path] { return DesktopStorageService::getDiskSpace(path); });
    const DiskSpaceInfo space = co_await reading;
    if (!self)
        co_return;
    m_diskSpace = space;
    notify();
}

void DesktopSyncProvider::selectIp(const QString &ip)
{
    // Changing the IP changes the pairing cache key, so the next qrPairingPayload() call rebuilds
    // it.
    m_selectedIp = ip;
    emit serverStatusChanged(m_selectedIp, m_isServerRunning, m_port);
    notify();
}

QCoro::Task<bool> DesktopSyncProvider::updateBackupDirectory(QString path)
{
    path = path.trimmed();
    // A blank or whitespace-only path is refused with false, and nothing changes.
    if (path.isEmpty())
        co_return false;
    QPointer<DesktopSyncProvider> self(this);
    // The path is set in memory before storing it. The server reindexes to it even when storing
    // fails, as the header says.
    m_backupPath = path;
    QString error;
    const bool stored = DesktopStorageService::setBackupDirectoryPath(path, &error);
    if (!stored)
        qWarning().noquote() << kLog + QStringLiteral("Cannot store the backup folder %1: %2").arg(path, error);
    auto reindexing = m_server->updateBackupPath(path);
    co_await reindexing;
    if (!self)
        co_return stored;
    // The configured flag is re-read from storage rather than set from stored.
    m_hasConfiguredBackupPath = DesktopStorageService::hasConfiguredBackupPath();
    auto reading = refreshDriveSpace();
    co_await reading;
    if (!self)
        co_return stored;
    auto scanning = scanBackupDevices();
    co_await scanning;
    if (!self)
        co_return stored;
    notify();
    // The result reflects only the storage step, not the reindex, drive read or scan.
    co_return stored;
}

void DesktopSyncProvider::requestChangeBackupFolder()
{
    // Queued, so a native picker's own event loop never runs inside the caller's stack.
    QMetaObject::invokeMethod(this, [this] { runChangeBackupFolder(); }, Qt::QueuedConnection);
}

QCoro::Task<> DesktopSyncProvider::runChangeBackupFolder()
{
    QPointer<DesktopSyncProvider> self(this);
    auto changing = changeBackupFolder();
    co_await changing;
    // The finished signal fires whether the picker was cancelled or a folder was applied, but only
    // while the object is alive.
    if (self)
        emit changeBackupFolderFinished();
}

void DesktopSyncProvider::requestUpdateBackupDirectory(const QString &path)
{
    // The task is not kept; its result arrives through updateBackupDirectoryFinished.
    runUpdateBackupDirectory(path);
}

QCoro::Task<> DesktopSyncProvider::runUpdateBackupDirectory(QString path)
{
    QPointer<DesktopSyncProvider> self(this);
    auto updating = updateBackupDirectory(path);
    const bool stored = co_await updating;
    if (self)
        emit updateBackupDirectoryFinished(stored);
}

QCoro::Task<> DesktopSyncProvider::changeBackupFolder()
{
    if (!m_folderPicker) {
        qWarning().noquote() << kLog + QStringLiteral("No folder picker in this mode");
        co_return;
    }
    const QString chosen = m_folderPicker(QString::fromUtf8("Chọn thư mục lưu trữ ảnh sao lưu"), m_backupPath);
    // A cancel (empty result) or choosing the current folder changes nothing.
    if (chosen.isEmpty() || chosen == m_backupPath)
        co_return;
    auto updating = updateBackupDirectory(chosen);
    co_await updating;
}

void DesktopSyncProvider::clearTransferLogs()
{
    m_transferLogs.clear();
    notify();
}

void DesktopSyncProvider::toggleAutoSync()
{
    m_autoSyncEnabled = !m_autoSyncEnabled;
    const auto preferences = DesktopStorageService::openPreferences();
    // The new value is written to preferences right away.
    preferences->setValue(kAutoSyncKey, m_autoSyncEnabled);
    notify();
}

void DesktopSyncProvider::dispose()
{
    // m_disposed makes repeated calls a no-op.
    if (m_disposed)
        return;
    m_disposed = true;
    m_deviceRescanTimer.stop();
    m_server->stop();
    // An empty address with running false tells the tray there is nothing to show.
    emit serverStatusChanged(QString(), false, m_port);
}

QCoro::Task<> DesktopSyncProvider::shutdown()
{
    // There is no early return on m_disposed, so this can follow dispose() and still wait for the
    // server to stop.
    m_disposed = true;
    m_deviceRescanTimer.stop();
    auto stopping = m_server->stop();
    co_await stopping;
    m_isServerRunning = false;
    emit serverStatusChanged(QString(), false, m_port);
}

QString DesktopSyncProvider::totalReceivedFormatted() const { return formatTransferSize(m_totalReceivedBytes); }

QString DesktopSyncProvider::driveFreeFormatted() const
{
    // While no drive info has been read, these getters return fixed fallback texts and values.
    return m_diskSpace ? m_diskSpace->freeFormatted() + QStringLiteral(" Trống") : QString::fromUtf8("Khả dụng");
}

QString DesktopSyncProvider::driveTotalFormatted() const { return m_diskSpace ? m_diskSpace->totalFormatted() : QStringLiteral("1 TB"); }

double DesktopSyncProvider::driveUsedPercent() const { return m_diskSpace ? m_diskSpace->usedPercent() : 0.15; }

QString DesktopSyncProvider::driveLetter() const
{
    if (m_diskSpace)
        return m_diskSpace->driveLetter;
    // A path with a drive prefix yields it, so "D:\Backup" gives "D:". Other paths fall back to
    // "C:".
    if (m_backupPath.size() > 1 && m_backupPath.at(1) == QLatin1Char(':'))
        return m_backupPath.left(2);
    return QStringLiteral("C:");
}

QString DesktopSyncProvider::driveVolumeLabel() const { return m_diskSpace ? m_diskSpace->driveLabel : QString(); }

QString DesktopSyncProvider::swarmSpeedFormatted() const { return formatSwarmSpeed(m_swarmSpeed); }

QString DesktopSyncProvider::qrPairingPayload() const
{
    if (m_selectedIp.isEmpty())
        return {};
    // The cache key joins IP, port and token, so the payload is rebuilt only when one of them
    // changes or the cache is empty. The members are mutable so that this const getter can cache.
    const QString key = m_selectedIp + QLatin1Char(':') + QString::number(m_port) + QLatin1Char(':') + m_vaultToken;
    if (m_qrPayloadCache.isEmpty() || key != m_qrPayloadKey) {
        m_qrPayloadCache = buildPairingPayload(m_selectedIp, m_port, m_vaultToken, QHostInfo::localHostName());
        m_qrPayloadKey = key;
    }
    return m_qrPayloadCache;
}

} // namespace nv
