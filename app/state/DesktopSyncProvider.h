#pragma once

#include "models/BackupDeviceInfo.h"
#include "models/DiskSpaceInfo.h"
#include "models/TransferEvent.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace nv {

class SyncServer;

// The long-lived state behind the status bar and the connect screen: owns the sync server, keeps the live
// transfer log, counters, device list, drive space and the pairing payload. Observers redraw on changed().
class DesktopSyncProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString backupPath READ backupPath NOTIFY changed)
    Q_PROPERTY(QString vaultToken READ vaultToken NOTIFY changed)
    Q_PROPERTY(QStringList localIps READ localIps NOTIFY changed)
    Q_PROPERTY(QString selectedIp READ selectedIp NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(bool isServerRunning READ isServerRunning NOTIFY changed)
    Q_PROPERTY(bool hasConfiguredBackupPath READ hasConfiguredBackupPath NOTIFY changed)
    Q_PROPERTY(int totalReceivedCount READ totalReceivedCount NOTIFY changed)
    Q_PROPERTY(QString totalReceivedFormatted READ totalReceivedFormatted NOTIFY changed)
    Q_PROPERTY(bool isScanningDevices READ isScanningDevices NOTIFY changed)
    Q_PROPERTY(bool autoSyncEnabled READ autoSyncEnabled NOTIFY changed)
    Q_PROPERTY(QString driveFreeFormatted READ driveFreeFormatted NOTIFY changed)
    Q_PROPERTY(QString driveTotalFormatted READ driveTotalFormatted NOTIFY changed)
    Q_PROPERTY(double driveUsedPercent READ driveUsedPercent NOTIFY changed)
    Q_PROPERTY(QString driveLetter READ driveLetter NOTIFY changed)
    Q_PROPERTY(QString driveVolumeLabel READ driveVolumeLabel NOTIFY changed)
    Q_PROPERTY(QString qrPairingPayload READ qrPairingPayload NOTIFY changed)
    Q_PROPERTY(QString swarmSpeedFormatted READ swarmSpeedFormatted NOTIFY changed)

public:
    // Start-up choices; the defaults are the application's, tests shorten the periods and pick the port.
    struct Options
    {
        int port = 8765;
        QHostAddress listenAddress;          // null: every address
        int notifyThrottleMs = 200;
        int rescanAfterTransferMs = 15000;
        int rescanFollowUpMs = 2000;
    };
    static constexpr int kMaxTransferLogs = 50;

    explicit DesktopSyncProvider(QObject *parent = nullptr);
    DesktopSyncProvider(const Options &options, QObject *parent);
    ~DesktopSyncProvider() override;

    QString backupPath() const { return m_backupPath; }
    QString vaultToken() const { return m_vaultToken; }
    QStringList localIps() const { return m_localIps; }
    QString selectedIp() const { return m_selectedIp; }
    int port() const { return m_port; }
    bool isServerRunning() const { return m_isServerRunning; }
    bool hasConfiguredBackupPath() const { return m_hasConfiguredBackupPath; }
    QList<TransferEvent> transferLogs() const { return m_transferLogs; }
    QList<BackupDeviceInfo> backupDevices() const { return m_backupDevices; }
    int totalReceivedCount() const { return m_totalReceivedCount; }
    qint64 totalReceivedBytes() const { return m_totalReceivedBytes; }
    QString totalReceivedFormatted() const;
    bool isScanningDevices() const { return m_isScanningDevices; }
    bool autoSyncEnabled() const { return m_autoSyncEnabled; }
    std::optional<DiskSpaceInfo> diskSpace() const { return m_diskSpace; }
    QString driveFreeFormatted() const;
    QString driveTotalFormatted() const;
    double driveUsedPercent() const;
    QString driveLetter() const;
    QString driveVolumeLabel() const;
    QString qrPairingPayload() const;
    double swarmSpeed() const { return m_swarmSpeed; }
    QString swarmSpeedFormatted() const;
    bool isInitialized() const { return m_initialized; }
    SyncServer *syncServer() const { return m_server; }

    // Set by the main screen to pass received files on to the gallery.
    void setOnFileReceived(std::function<void(const TransferEvent &)> hook) { m_onFileReceived = std::move(hook); }
    // The native folder picker (title, initial folder) → chosen folder or "" when cancelled.
    void setFolderPicker(std::function<QString(const QString &, const QString &)> picker) { m_folderPicker = std::move(picker); }

    QCoro::Task<> startServer();
    QCoro::Task<> scanBackupDevices();
    QCoro::Task<> refreshDriveSpace();
    Q_INVOKABLE void selectIp(const QString &ip);
    // True when the folder was stored (and marked configured); the server follows it either way.
    QCoro::Task<bool> updateBackupDirectory(QString path);
    QCoro::Task<> changeBackupFolder();
    // Starters for the screens, which cannot await; each ends with its finished signal. The picker opens
    // after the caller has returned.
    Q_INVOKABLE void requestChangeBackupFolder();
    Q_INVOKABLE void requestUpdateBackupDirectory(const QString &path);
    Q_INVOKABLE void clearTransferLogs();
    Q_INVOKABLE void toggleAutoSync();
    // Ends timers and stops the server without waiting; shutdown() waits for the server to stop.
    void dispose();
    QCoro::Task<> shutdown();

    // The transfer-event handler every receiver reports to.
    void onTransferEvent(const TransferEvent &event);

signals:
    void changed();
    void initialized();
    // For the tray's status line: the address, whether the server runs, and its port.
    void serverStatusChanged(const QString &address, bool running, int port);
    void changeBackupFolderFinished();
    void updateBackupDirectoryFinished(bool stored);

private:
    QCoro::Task<> initialize();
    QCoro::Task<> runUpdateBackupDirectory(QString path);
    QCoro::Task<> runChangeBackupFolder();
    void notify();
    void recordArrival(const QString &deviceName);
    void restartRescanTimer(int delayMs);
    void startDeviceScan() { scanBackupDevices(); }

    Options m_options;
    SyncServer *m_server;
    QString m_backupPath;
    QString m_vaultToken;
    QStringList m_localIps;
    QString m_selectedIp;
    int m_port = 8765;
    bool m_isServerRunning = false;
    bool m_hasConfiguredBackupPath = false;
    QList<TransferEvent> m_transferLogs;
    int m_totalReceivedCount = 0;
    qint64 m_totalReceivedBytes = 0;
    QList<BackupDeviceInfo> m_backupDevices;
    bool m_isScanningDevices = false;
    bool m_rescanPending = false;
    bool m_autoSyncEnabled = false;
    std::optional<DiskSpaceInfo> m_diskSpace;
    double m_swarmSpeed = 0.0;
    std::function<void(const TransferEvent &)> m_onFileReceived;
    std::function<QString(const QString &, const QString &)> m_folderPicker;
    mutable QString m_qrPayloadCache;
    mutable QString m_qrPayloadKey;
    QTimer m_deviceRescanTimer;
    QElapsedTimer m_sinceLastNotify;
    bool m_initialized = false;
    bool m_disposed = false;
};

// "" when not above 0; "x.x MB/s" from 1 MiB/s up; else whole "x KB/s".
QString formatSwarmSpeed(double bytesPerSecond);
// Sorts device entries by name, compared case-insensitively.
void sortDevicesByName(QList<BackupDeviceInfo> &devices);

} // namespace nv
