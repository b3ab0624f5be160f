/*
 * Exercises DesktopSyncProvider against a real temporary backup folder, a real sync server on a
 * loopback port, and persisted settings. Before each test, init writes a small device tree and
 * stores its path; makeModel then builds the provider and waits until it reports initialised.
 * Tests feed transfer events straight into onTransferEvent or send real HTTP uploads, then check
 * the logs, counters, device list, rescans and pairing data. Before the sandbox is removed,
 * cleanup waits for the provider to shut down and then frees it.
 */
#include "services/server/SyncServer.h"
#include "services/storage/DesktopStorageService.h"
#include "state/DesktopSyncProvider.h"
#include "support/HttpTestClient.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace nv;
using namespace nv::test;

// Each test gets a fresh sandbox and provider from init and cleanup, so no state carries over
// between test functions.
class TestDesktopSyncProvider : public QObject
{
    Q_OBJECT
private:
    // Owns the temporary directory; dropping it removes every file the test wrote.
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<DesktopSyncProvider> m_model;
    // Path of the "backup" folder inside the sandbox that the provider is pointed at.
    QString m_root;

    // Port 0 on LocalHost lets the server bind a free loopback port. The three timings pass
    // straight into the options, so tests can shorten or stretch throttling and rescans. The
    // result of waitFor is returned so callers can QVERIFY it.
    bool makeModel(int notifyThrottleMs = 200, int rescanMs = 15000, int followUpMs = 2000)
    {
        DesktopSyncProvider::Options options;
        options.port = 0;
        options.listenAddress = QHostAddress::LocalHost;
        options.notifyThrottleMs = notifyThrottleMs;
        options.rescanAfterTransferMs = rescanMs;
        options.rescanFollowUpMs = followUpMs;
        m_model = std::make_unique<DesktopSyncProvider>(options, nullptr);
        return waitFor([&] { return m_model->isInitialized(); });
    }
    // Every event names the same file, "Camera/a.jpg", under the given device. Only failed events
    // carry an error message.
    static TransferEvent event(const QString &device, TransferStatus status, qint64 size = 10)
    {
        TransferEvent e;
        e.label = transferLabel(device, QStringLiteral("Camera"), QStringLiteral("a.jpg"));
        e.status = status;
        e.fileSize = size;
        if (status == TransferStatus::failed)
            e.errorMessage = QStringLiteral("broken");
        return e;
    }
    // Keeps the provider's own order, so comparisons with this list also check sorting.
    QStringList deviceNames() const
    {
        QStringList names;
        for (const auto &d : m_model->backupDevices())
            names << d.name;
        return names;
    }

private slots:
    // Beta holds two files, one in a nested "2024" folder, and alpha has a loose file. The hidden
    // ".tmp_udp" folder must not appear as a device. The path is stored before any provider exists
    // because initialisation reads it from settings.
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_root = m_sandbox->path("backup");
        QVERIFY(writeFile(m_root + "/gamma/Camera/1.jpg", "1"));
        QVERIFY(writeFile(m_root + "/Beta/Camera/1.jpg", "1"));
        QVERIFY(writeFile(m_root + "/Beta/Camera/2024/2.jpg", "2"));
        QVERIFY(writeFile(m_root + "/alpha/x.txt", "x"));
        QVERIFY(writeFile(m_root + "/.tmp_udp/transfer_1_a.jpg.tmp", "t"));
        QVERIFY(DesktopStorageService::setBackupDirectoryPath(m_root));
    }
    // The provider is shut down and freed before the sandbox, so its server and scans stop before
    // their folder is deleted.
    void cleanup()
    {
        if (m_model)
            runTask(m_model->shutdown());
        m_model.reset();
        m_sandbox.reset();
    }

    void initialisationReadsSettingsStartsServerAndScans()
    {
        QVERIFY(makeModel());
        QCOMPARE(m_model->backupPath(), m_root);
        QVERIFY(m_model->hasConfiguredBackupPath());
        QCOMPARE(m_model->vaultToken(), DesktopStorageService::getOrCreateVaultToken());
        QVERIFY(m_model->isServerRunning());
        QVERIFY(m_model->port() > 0 && m_model->port() != 8765);
        QCOMPARE(m_model->selectedIp(), m_model->localIps().value(0, "127.0.0.1"));
        // "Beta" sorting between "alpha" and "gamma" shows the order ignores case. Beta's count of
        // 2 includes the nested 2024/2.jpg.
        QCOMPARE(deviceNames(), (QStringList{"alpha", "Beta", "gamma"}));
        QCOMPARE(m_model->backupDevices()[1].fileCount, 2);
        // Disk space is filled in later than initialisation, so the test polls for it.
        QVERIFY(waitFor([&] { return m_model->diskSpace().has_value(); }));
        QVERIFY(m_model->driveFreeFormatted().endsWith(" Trống"));
        QCOMPARE(m_model->driveLetter(), m_model->diskSpace()->driveLetter);
        // The server it started answers with the stored token.
        const auto ping = httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/api/ping?vaultToken=%2").arg(m_model->port()).arg(m_model->vaultToken()));
        QCOMPARE(QJsonDocument::fromJson(ping.body).object().value("backupPath").toString(), m_root);
    }

    void transferLogCountersAndDevices()
    {
        QVERIFY(makeModel());
        QList<TransferEvent> hooked;
        m_model->setOnFileReceived([&](const TransferEvent &e) {
            hooked.append(e);
            throw std::runtime_error("a faulty hook must not break the model");
        });
        // Together with the three events below, that makes 63 events in total, more than the log
        // keeps.
        for (int i = 0; i < 60; ++i)
            m_model->onTransferEvent(event("Pixel", TransferStatus::inProgress, i));
        m_model->onTransferEvent(event("beta", TransferStatus::completed, 100));
        m_model->onTransferEvent(event("Beta", TransferStatus::completed, 50));
        m_model->onTransferEvent(event("Beta", TransferStatus::failed));
        const auto logs = m_model->transferLogs();
        // The log is capped at kMaxTransferLogs, and newest entries come first. Index 0 is the
        // failed event, 1 and 2 are the two completions, and 3 is the last progress event, whose
        // size is 59.
        QCOMPARE(logs.size(), DesktopSyncProvider::kMaxTransferLogs);
        QCOMPARE(logs.first().status, TransferStatus::failed);
        QCOMPARE(logs[3].fileSize, 59);
        // Only completed events add to the count and byte total: 100 + 50 gives "150.0 B".
        // Progress events never add the "Pixel" device.
        QCOMPARE(m_model->totalReceivedCount(), 2);
        QCOMPARE(m_model->totalReceivedFormatted(), QStringLiteral("150.0 B"));
        // A new device joins in case-insensitive order; a known one counts up.
        QCOMPARE(deviceNames(), (QStringList{"alpha", "Beta", "beta", "gamma"}));
        // Beta goes from 2 to 3 for its one completion; the failed event does not count. The new
        // "beta" starts at 1 and gets a time.
        QCOMPARE(m_model->backupDevices()[1].fileCount, 3);
        QCOMPARE(m_model->backupDevices()[2].fileCount, 1);
        QVERIFY(m_model->backupDevices()[2].lastBackupTime.has_value());
        // The hook runs once per completed event, and its exception does not stop later events
        // from being processed.
        QCOMPARE(hooked.size(), 2);
        m_model->clearTransferLogs();
        QVERIFY(m_model->transferLogs().isEmpty());
        // Clearing the log leaves the received totals untouched.
        QCOMPARE(m_model->totalReceivedCount(), 2);
    }

    void progressNotificationsAreThrottled()
    {
        // A one-hour throttle means no progress notification can be due during the test.
        QVERIFY(makeModel(60 * 60 * 1000));
        QSignalSpy spy(m_model.get(), &DesktopSyncProvider::changed);
        for (int i = 0; i < 20; ++i)
            m_model->onTransferEvent(event("Pixel", TransferStatus::inProgress));
        QCOMPARE(spy.count(), 0);   // the start-up notifications were moments ago
        m_model->onTransferEvent(event("Pixel", TransferStatus::completed));
        m_model->onTransferEvent(event("Pixel", TransferStatus::failed));
        // Completed and failed events notify at once, one signal each, whatever the throttle. The
        // log still holds all 22 events.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(m_model->transferLogs().size(), 22);
    }

    void arrivalsLeadToOneRescan()
    {
        // Rescan 300 ms after a transfer, with a 100 ms follow-up, so the scan happens within the
        // wait.
        QVERIFY(makeModel(200, 300, 100));
        m_model->onTransferEvent(event("Ghost", TransferStatus::completed));
        // A completion adds its device immediately, before any scan.
        QVERIFY(deviceNames().contains("Ghost"));
        QVERIFY(writeFile(m_root + "/Delta/Camera/d.jpg", "d"));
        // The rescan follows the disk: the device that only the event knew goes, the new folder comes.
        QVERIFY(waitFor([&] { return deviceNames() == QStringList{"alpha", "Beta", "Delta", "gamma"}; }));
    }

    void scanRequestedDuringScanRunsAgain()
    {
        // Enough files that the first scan is still on its worker when the second is asked for.
        for (int i = 0; i < 3000; ++i)
            QVERIFY(writeFile(m_root + QStringLiteral("/Bulk/Camera/%1.jpg").arg(i), "b"));
        QVERIFY(makeModel(200, 15000, 50));
        // The first scan's task is kept in a variable, not awaited, so it stays in flight while
        // the second request is made.
        auto first = m_model->scanBackupDevices();
        QVERIFY(m_model->isScanningDevices());
        QVERIFY(writeFile(m_root + "/Late/Camera/l.jpg", "l"));
        runTask(m_model->scanBackupDevices());   // returns at once, marked pending
        // "Late" can only show up if the pending request makes a scan run again after the first
        // one ends.
        QVERIFY(waitFor([&] { return deviceNames().contains("Late") && !m_model->isScanningDevices(); }));
    }

    void pairingPayloadFollowsTheSelectedAddress()
    {
        QVERIFY(makeModel());
        QSignalSpy status(m_model.get(), &DesktopSyncProvider::serverStatusChanged);
        // The address does not have to belong to this machine; it is only echoed into the status
        // and the payload.
        m_model->selectIp("10.1.2.3");
        QCOMPARE(status.count(), 1);
        // serverStatusChanged is emitted once, with the selected address as its first argument.
        QCOMPARE(status.first().value(0).toString(), QStringLiteral("10.1.2.3"));
        const QJsonObject payload = QJsonDocument::fromJson(m_model->qrPairingPayload().toUtf8()).object();
        QCOMPARE(payload.value("serverUrl").toString(), QStringLiteral("http://10.1.2.3:%1").arg(m_model->port()));
        QCOMPARE(payload.value("vaultToken").toString(), m_model->vaultToken());
        // With no address selected, the payload is empty.
        m_model->selectIp(QString());
        QCOMPARE(m_model->qrPairingPayload(), QString());
    }

    void changingTheBackupFolderReindexes()
    {
        QVERIFY(makeModel());
        const QString other = m_sandbox->path("other backup");
        QVERIFY(writeFile(other + "/Phone/Camera/p.jpg", "p"));
        // Surrounding spaces are trimmed before the path is used and stored.
        runTask(m_model->updateBackupDirectory("  " + other + "  "));
        QCOMPARE(m_model->backupPath(), other);
        QCOMPARE(DesktopStorageService::getBackupDirectoryPath(), other);
        QCOMPARE(deviceNames(), QStringList{"Phone"});
        // The change reaches the running server too, which then knows the new folder's file by its
        // name.
        QCOMPARE(m_model->syncServer()->backupPath(), other);
        QVERIFY(m_model->syncServer()->knownFileKeys().contains("p.jpg"));
        // A blank path is ignored and the previous folder stays.
        runTask(m_model->updateBackupDirectory("   "));
        QCOMPARE(m_model->backupPath(), other);
    }

    void realUploadReachesTheModel()
    {
        QVERIFY(makeModel());
        // A real upload using the stored token and a device-name header, with a short body.
        const auto r = httpRequest("POST", QStringLiteral("http://127.0.0.1:%1/api/upload").arg(m_model->port()),
                                   {{"x-vault-token", m_model->vaultToken().toUtf8()}, {"x-device-name", "Zed"}}, "bytes");
        QCOMPARE(r.status, 200);
        // One upload leaves two log entries, the newest being the completion.
        QCOMPARE(m_model->transferLogs().size(), 2);
        QCOMPARE(m_model->transferLogs().first().status, TransferStatus::completed);
        // "Zed" lands last under the case-insensitive device order.
        QVERIFY(deviceNames().endsWith("Zed"));
    }

    void autoSyncIsStored()
    {
        QVERIFY(makeModel());
        QVERIFY(!m_model->autoSyncEnabled());
        m_model->toggleAutoSync();
        QVERIFY(m_model->autoSyncEnabled());
        // The toggle is written to preferences under "norvale_swarm_auto_sync", not only held in
        // memory.
        QVERIFY(DesktopStorageService::openPreferences()->value("norvale_swarm_auto_sync").toBool());
    }

    void textRules()
    {
        // Zero gives no text. Half a kilobyte rounds up to "1 KB/s". Values just under a megabyte
        // stay in KB, and megabytes get one decimal.
        QCOMPARE(formatSwarmSpeed(0), QString());
        QCOMPARE(formatSwarmSpeed(512), QStringLiteral("1 KB/s"));
        QCOMPARE(formatSwarmSpeed(1048575), QStringLiteral("1024 KB/s"));
        QCOMPARE(formatSwarmSpeed(3 * 1048576.0), QStringLiteral("3.0 MB/s"));
        BackupDeviceInfo device{"P", "/p", 1, QDateTime(QDate(2024, 6, 4), QTime(7, 5))};
        // Day and month are zero-padded, with day before month and a 24-hour time. Without a time,
        // a fixed text is shown instead.
        QCOMPARE(device.formattedLastBackup(), QStringLiteral("04/06/2024 07:05"));
        device.lastBackupTime.reset();
        QCOMPARE(device.formattedLastBackup(), QString::fromUtf8("Chưa rõ"));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestDesktopSyncProvider)
#include "tst_DesktopSyncProvider.moc"
