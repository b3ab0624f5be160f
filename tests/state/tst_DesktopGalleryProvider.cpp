/*
 * Tests DesktopGalleryProvider end to end on real files in a sandbox: each test writes media with
 * chosen modification times, builds a provider whose clock is the fixed m_now and whose scan runs
 * through probedScan, loads a backup root, and checks the published library, filters, paging, grid
 * size, custom folders and debounced reloads. ScanProbe is shared between the test and every scan
 * coroutine, so tests can count scans, delay one root to reorder loads, and time when a reload
 * actually starts. LogCapture records log messages while it lives, and init/cleanup give each test
 * a fresh sandbox, probe and model.
 */
#include "services/storage/DesktopStorageService.h"
#include "state/DesktopGalleryProvider.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace nv;
using namespace nv::test;

namespace {

using Kind = RecursiveFolderWatcher::ChangeKind;

// Turns a UTF-8 literal into a QString so the expected titles with accented letters compare
// correctly.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// Writes the file, then stamps its modification time, which the provider uses for ordering and
// date grouping; returns false if either step fails.
bool writeMedia(const QString &path, const QDateTime &modified, const QByteArray &data = "x")
{
    if (!writeFile(path, data))
        return false;
    QFile file(path);
    // The file is reopened for writing because setFileTime needs an open handle.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Counts scans; a scan whose roots include slowRoot waits first, so a later load can overtake it.
struct ScanProbe
{
    // Incremented as each scan begins, before any pause.
    int started = 0;
    // Incremented only after the scan returns, so started minus finished is the number of scans
    // still running.
    int finished = 0;
    // An empty value disables the delay.
    QString slowRoot;
    int slowMs = 0;
    QList<qint64> startTimes; // ms on clock
    // Started in init, so startTimes are measured from the start of each test.
    QElapsedTimer clock;
};

// The probe is held by shared_ptr so it outlives each suspended coroutine; only the first root is
// compared with slowRoot, and an empty root list is never slowed.
QCoro::Task<QList<RawScannedItem>> probedScan(std::shared_ptr<ScanProbe> probe, QList<ScanRoot> roots)
{
    ++probe->started;
    probe->startTimes.append(probe->clock.elapsed());
    const bool slow = !probe->slowRoot.isEmpty() && !roots.isEmpty() && roots.first().path == probe->slowRoot;
    if (slow) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(probe->slowMs));
        // The pause happens before the real scan, so a load started later on another root can
        // finish first.
        co_await pause;
    }
    auto scanning = DesktopStorageService::scanMediaFilesFast(roots);
    QList<RawScannedItem> items = co_await scanning;
    ++probe->finished;
    co_return items;
}

// Collects the log lines written while it lives.
class LogCapture
{
public:
    // The lines are static because a Qt message handler is a plain function with no object; the
    // constructor clears them and remembers the handler it replaces.
    LogCapture() { s_lines.clear(), m_previous = qInstallMessageHandler(&LogCapture::handle); }
    // Restores the previous handler so later tests log normally again.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    int count(const QString &fragment) const
    {
        // Counts lines containing the fragment anywhere, not whole-line matches.
        return int(std::count_if(s_lines.cbegin(), s_lines.cend(), [&](const QString &l) { return l.contains(fragment); }));
    }
    QStringList lines() const { return s_lines; }

private:
    // Every message is kept whatever its type or source location.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines.append(message); }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Reduces items to file names so ordering can be compared in one QCOMPARE.
QStringList fileNames(const QList<DesktopPhotoItem> &items)
{
    QStringList names;
    for (const DesktopPhotoItem &item : items)
        names.append(item.fileName);
    return names;
}

} // namespace

class TestDesktopGalleryProvider : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<DesktopGalleryProvider> m_model;
    std::shared_ptr<ScanProbe> m_probe;
    QString m_root;
    // The model's notion of now, 14 June 2024 at noon; the day groups and month labels are
    // computed relative to it.
    QDateTime m_now{QDate(2024, 6, 14), QTime(12, 0)};

    // Each call replaces any earlier model; the defaults are the reload delays in ms after a
    // watcher change and after a received file.
    DesktopGalleryProvider &makeModel(int changeMs = 1500, int receivedMs = 1000)
    {
        DesktopGalleryProvider::Options options;
        options.reloadAfterChangeMs = changeMs;
        options.reloadAfterReceivedMs = receivedMs;
        options.now = [this] { return m_now; };
        // Scans go through probedScan with the shared probe, so every scan the model starts is
        // counted and can be delayed.
        options.scan = [probe = m_probe](QList<ScanRoot> roots) { return probedScan(probe, std::move(roots)); };
        m_model = std::make_unique<DesktopGalleryProvider>(options, nullptr);
        return *m_model;
    }
    // Runs loadGallery to completion; indicator chooses whether the model reports itself as
    // loading meanwhile.
    void load(const QString &path, bool indicator = true) { runTask(m_model->loadGallery(path, indicator)); }
    // n photos in root/Pixel 7/Camera, one an hour back from the newest.
    bool writeSeries(int n, const QDateTime &newest)
    {
        for (int i = 0; i < n; ++i) {
            // Names are zero-padded to four digits, so i = 7 gives "0007.jpg", and file i is i
            // hours older than newest.
            if (!writeMedia(m_root + QStringLiteral("/Pixel 7/Camera/%1.jpg").arg(i, 4, 10, QLatin1Char('0')), newest.addSecs(-3600LL * i)))
                return false;
        }
        return true;
    }
    bool watchersReady() const
    {
        // Polls until the model's folder watchers are in place, or returns false once waitFor
        // gives up.
        return waitFor([&] { return m_model->watchersReady(); });
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_root = m_sandbox->path(QStringLiteral("backup"));
        // The backup root exists from the start, so tests that load it get a watched, possibly
        // empty library.
        QVERIFY(QDir().mkpath(m_root));
        m_probe = std::make_shared<ScanProbe>();
        m_probe->clock.start();
    }
    void cleanup()
    {
        // The model goes first, so its watchers and any pending reload are gone before the sandbox
        // directories are removed.
        m_model.reset();
        m_sandbox.reset();
    }

    void loadPublishesTheLibrary()
    {
        const QDateTime t(QDate(2024, 6, 14), QTime(9, 0));
        const QString custom = m_sandbox->path(QStringLiteral("pc-photos"));
        QVERIFY(writeMedia(m_root + "/Samsung/Camera/a.jpg", t, "aaaa"));
        QVERIFY(writeMedia(m_root + "/Pixel 7/Camera/b.mp4", t.addSecs(-60), "bb"));
        QVERIFY(writeMedia(m_root + "/Samsung/Screenshots/c.png", t.addDays(-1)));
        QVERIFY(writeMedia(m_root + "/d.jpg", t.addDays(-2)));
        QVERIFY(writeMedia(custom + "/Downloads/e.jpg", t.addDays(-3), "eeeeee"));
        QVERIFY(writeMedia(custom + "/Downloads/f.jpg", t.addDays(-4)));
        DesktopStorageService::addCustomFolder(custom);
        // A folder that does not exist is still stored as a custom folder.
        DesktopStorageService::addCustomFolder(m_sandbox->path(QStringLiteral("gone")));

        DesktopGalleryProvider &model = makeModel();
        QList<bool> loadingAtNotify;
        connect(&model, &DesktopGalleryProvider::changed, this, [&] { loadingAtNotify.append(model.isLoading()); });
        load(m_root);

        // changed fires once with loading on and once after it is cleared.
        QCOMPARE(loadingAtNotify, (QList<bool>{true, false}));
        QCOMPARE(model.primaryRootPath(), m_root);
        QCOMPARE(model.customFolders(), (QStringList{custom, m_sandbox->path(QStringLiteral("gone"))}));
        // Items run newest first across the root and the custom folder: a at 9:00, b a minute
        // earlier, then one day older per file.
        QCOMPARE(fileNames(model.allItems()), (QStringList{"a.jpg", "b.mp4", "c.png", "d.jpg", "e.jpg", "f.jpg"}));
        QVERIFY(model.allItems()[4].isCustom);
        // d.jpg sits directly in the root and gets the unnamed device, which is counted below but
        // not offered as a filter; custom folder files get the device "PC".
        QCOMPARE(model.availableDevices(), (QStringList{allFilterLabel(), "Samsung", "Pixel 7", "PC"}));
        QCOMPARE(model.availableFolders(), (QStringList{allFilterLabel(), "Camera", "Screenshots", "Downloads"}));
        QCOMPARE(model.deviceCounts(), (NameCounts{{"Samsung", 2}, {"Pixel 7", 1}, {unknownDeviceName(), 1}, {"PC", 2}}));
        QCOMPARE(model.deviceCountMap().value(unknownDeviceName()).toInt(), 1);
        QCOMPARE(model.folderCounts(), (NameCounts{{"Camera", 3}, {"Screenshots", 1}, {"Downloads", 2}}));

        // Two "Camera" folders on two devices are two albums; the custom Downloads album leads with two items.
        QCOMPARE(model.albums().size(), 5);
        const DesktopAlbumFolder &downloads = model.albums().first();
        QCOMPARE(downloads.name, QStringLiteral("Downloads"));
        QCOMPARE(downloads.device, QStringLiteral("PC"));
        QCOMPARE(downloads.itemCount, 2);
        // 6 bytes of e.jpg plus 1 byte of f.jpg.
        QCOMPARE(downloads.totalBytes, 7);
        QCOMPARE(downloads.path, custom + "/Downloads");
        QCOMPARE(downloads.coverItem.fileName, QStringLiteral("e.jpg"));
        QCOMPARE(downloads.folderIcon(), QStringLiteral("download"));
        QCOMPARE(downloads.deviceColor(), QStringLiteral("#6366F1"));

        // The six items fall on five days, since a and b share 14 June.
        QCOMPARE(model.groups().size(), 5);
        QCOMPARE(model.groups()[0].title, u("Hôm nay"));
        QCOMPARE(model.groups()[0].deviceCounts, (NameCounts{{"Samsung", 1}, {"Pixel 7", 1}}));
        QCOMPARE(model.monthSections().size(), 1);
        QCOMPARE(model.monthSections()[0].itemCount, 6);
        QCOMPARE(model.monthSectionList().first().toMap().value(QStringLiteral("label")).toString(), u("Tháng 6, 2024"));
        QVERIFY(model.isWatching());
        // The missing "gone" folder is kept in customFolders but is not watched.
        QCOMPARE(model.watchedRoots(), (QStringList{m_root, custom}));
    }

    void customFolderEqualToTheBackupRootIsScannedOnce()
    {
        QVERIFY(writeMedia(m_root + "/Pixel 7/Camera/a.jpg", m_now));
        DesktopStorageService::addCustomFolder(m_root);
        DesktopGalleryProvider &model = makeModel();
        load(m_root);
        QCOMPARE(model.allItems().size(), 1);
        // Added as a custom folder, the backup root is still scanned once and its item stays
        // non-custom.
        QVERIFY(!model.allItems()[0].isCustom);
        QCOMPARE(model.watchedRoots(), QStringList{m_root});
    }

    void noExistingRootGivesAnEmptyUnwatchedLibrary()
    {
        DesktopGalleryProvider &model = makeModel();
        load(m_sandbox->path(QStringLiteral("missing")));
        QVERIFY(model.allItems().isEmpty());
        QCOMPARE(model.availableDevices(), QStringList{allFilterLabel()});
        QVERIFY(!model.isWatching());
        // A scan is still started for the missing root; it simply returns nothing.
        QCOMPARE(m_probe->started, 1);
        QVERIFY(!model.isLoading());
    }

    void filterChangesResetTheWindowAndNotifyOnce_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("passing");
        // Rows follow the layout written below: i % 10 == 9 goes to Screenshots (100), other odd i
        // to Samsung/Camera (400), even i to Pixel 7 (500); i % 20 == 1 is a video, and all 50 of
        // those land in Samsung/Camera.
        QTest::newRow("device, any case") << "device" << "samsung" << 500;
        QTest::newRow("folder over devices") << "folder" << "Camera" << 900;
        QTest::newRow("videos") << "type" << "video" << 50;
        // With the newest at 23:30 on the 14th and one file an hour, i = 24 to 47 fall on 13 June:
        // 24 items.
        QTest::newRow("search date text") << "search" << "13/6/2024" << 24;
        QTest::newRow("search trims and ignores case") << "search" << "  SCREENSHOTS " << 100;
    }
    void filterChangesResetTheWindowAndNotifyOnce()
    {
        QFETCH(QString, operation);
        QFETCH(QString, value);
        QFETCH(int, passing);
        // 500 Pixel 7/Camera, 400 Samsung/Camera of which 50 videos, 100 Samsung/Screenshots: one an hour.
        const QDateTime newest(QDate(2024, 6, 14), QTime(23, 30));
        for (int i = 0; i < 1000; ++i) {
            const QString place = i % 10 == 9 ? "Samsung/Screenshots" : (i % 2 ? "Samsung/Camera" : "Pixel 7/Camera");
            const QString ext = (i % 20 == 1) ? "mp4" : "jpg";
            QVERIFY(writeMedia(QStringLiteral("%1/%2/%3.%4").arg(m_root, place).arg(i).arg(ext), newest.addSecs(-3600LL * i)));
        }
        DesktopGalleryProvider &model = makeModel();
        load(m_root);
        model.loadMore();
        // One loadMore widens the window from 400 to 800, so the reset to 400 below can be seen.
        QCOMPARE(model.displayLimit(), 800);

        QSignalSpy changed(&model, &DesktopGalleryProvider::changed);
        auto apply = [&] {
            if (operation == "device")
                model.selectDevice(value);
            else if (operation == "folder")
                model.selectFolder(value);
            else if (operation == "type")
                model.setMediaType(value);
            else
                model.setSearchQuery(value);
        };
        apply();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.filteredCount(), passing);
        QCOMPARE(model.filteredItems().size(), passing);
        QCOMPARE(model.displayLimit(), 400);
        int grouped = 0;
        for (const DesktopGalleryGroup &group : model.groups())
            grouped += int(group.items.size());
        // The groups show at most the 400-item window: 900 passing items show 400, 24 show 24.
        QCOMPARE(grouped, std::min(passing, 400));
        apply(); // the same value again changes nothing
        QCOMPARE(changed.count(), 1);
    }

    // Each keystroke narrows the last result; deleting or changing text searches everything again.
    void searchTypedKeyByKey()
    {
        // The extra 13.jpg, a year older, gives the "13" searches a match outside the hourly
        // series.
        QVERIFY(writeSeries(120, QDateTime(QDate(2024, 6, 14), QTime(23, 0))));
        QVERIFY(writeMedia(m_root + "/Samsung/Camera/13.jpg", m_now.addYears(-1)));
        DesktopGalleryProvider &model = makeModel();
        load(m_root);
        const QStringList typed{"1", "13", "13/", "13/6", "13", "1", "", "0", "01", "011", "0119", "0119x", "011"};
        for (const QString &text : typed) {
            model.setSearchQuery(text);
            QList<int> expected;
            for (int i = 0; i < int(model.allItems().size()); ++i) {
                // The expected count is a full pass over all items, so the incremental narrowing
                // must agree with searching from scratch, including after deletions and edits.
                if (passesFilter(model.allItems()[i], {allFilterLabel(), allFilterLabel(), "all", text}))
                    expected.append(i);
            }
            QCOMPARE(model.filteredCount(), int(expected.size()));
            // Every typed text except the one ending in 'x' must match at least one item.
            QVERIFY2(model.filteredCount() > 0 || text.endsWith('x'), qPrintable(text));
        }
    }

    void pagingByFourHundred()
    {
        QVERIFY(writeSeries(1000, QDateTime(QDate(2024, 6, 14), QTime(23, 0))));
        DesktopGalleryProvider &model = makeModel();
        load(m_root);
        auto shown = [&] {
            int n = 0;
            for (const DesktopGalleryGroup &group : model.groups())
                n += int(group.items.size());
            return n;
        };
        QCOMPARE(shown(), 400);
        QVERIFY(model.hasMore());
        QSignalSpy changed(&model, &DesktopGalleryProvider::changed);
        model.loadMore();
        QCOMPARE(shown(), 800);
        model.loadMore();
        // The third page holds only the remaining 200 items, though displayLimit becomes 1200.
        QCOMPARE(shown(), 1000);
        QVERIFY(!model.hasMore());
        QCOMPARE(changed.count(), 2);
        model.loadMore();
        // A loadMore that shows nothing new emits no changed.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model.displayLimit(), 1200);

        // The oldest-first order keeps the newest 400 in the window and shows the oldest of them first.
        model.toggleSortOrder();
        QVERIFY(model.sortOldestFirst());
        QCOMPARE(model.displayLimit(), 400);
        // The window keeps the newest 400, 0000 to 0399, and the oldest-first order puts 0399 at
        // the start and 0000 at the end.
        QCOMPARE(model.groups().first().items.first().fileName, QStringLiteral("0399.jpg"));
        QCOMPARE(model.groups().last().items.last().fileName, QStringLiteral("0000.jpg"));
    }

    void gridZoomStaysBetweenThreeAndSevenColumns()
    {
        DesktopGalleryProvider &model = makeModel();
        QSignalSpy changed(&model, &DesktopGalleryProvider::changed);
        QSignalSpy regrouped(&model, &DesktopGalleryProvider::groupsChanged);
        QCOMPARE(model.gridColumns(), 5);
        model.zoomInGrid();
        model.zoomInGrid();
        QCOMPARE(model.gridColumns(), 3);
        // Zooming in lowers the column count, from 5 to 3 in two steps, one changed each.
        QCOMPARE(changed.count(), 2);
        model.zoomInGrid();
        QCOMPARE(model.gridColumns(), 3);
        QCOMPARE(changed.count(), 2);
        for (int i = 0; i < 5; ++i)
            model.zoomOutGrid();
        QCOMPARE(model.gridColumns(), 7);
        // From 3, four of the five zoom-outs reach 7 and emit; the fifth is clamped and silent, so
        // 2 + 4 = 6.
        QCOMPARE(changed.count(), 6);
        // Column changes never regroup the items.
        QCOMPARE(regrouped.count(), 0);
    }

    void reloadKeepsFiltersAndDropsVanishedNames()
    {
        QVERIFY(writeMedia(m_root + "/Samsung/Camera/a.jpg", m_now));
        QVERIFY(writeMedia(m_root + "/Samsung/Trip/b.jpg", m_now));
        QVERIFY(writeMedia(m_root + "/Pixel/Camera/c.jpg", m_now));
        QVERIFY(writeMedia(m_root + "/e.jpg", m_now));
        DesktopGalleryProvider &model = makeModel();
        load(m_root);
        model.selectDevice(QStringLiteral("Samsung"));
        model.selectFolder(QStringLiteral("Trip"));
        model.setSearchQuery(QStringLiteral("b"));
        model.setMediaType(QStringLiteral("image"));
        model.toggleSortOrder();
        model.zoomOutGrid();
        QCOMPARE(model.filteredCount(), 1);

        QVERIFY(QFile::remove(m_root + "/Samsung/Trip/b.jpg"));
        load(m_root);
        // b.jpg was the only file in Trip, so the folder filter falls back to all while the other
        // settings survive the reload.
        QCOMPARE(model.selectedFolder(), allFilterLabel());
        QCOMPARE(model.selectedDevice(), QStringLiteral("Samsung"));
        QCOMPARE(model.searchQuery(), QStringLiteral("b"));
        QCOMPARE(model.mediaType(), QStringLiteral("image"));
        QVERIFY(model.sortOldestFirst());
        // One zoom-out from the default 5.
        QCOMPARE(model.gridColumns(), 6);
        // A device filter on the unnamed device is never offered, so a reload drops it too.
        model.selectDevice(unknownDeviceName());
        load(m_root);
        QCOMPARE(model.selectedDevice(), allFilterLabel());
    }

    void customFoldersAddAndRemoveReload()
    {
        QVERIFY(writeMedia(m_root + "/Pixel/Camera/a.jpg", m_now));
        const QString custom = m_sandbox->path(QStringLiteral("pc"));
        QVERIFY(writeMedia(custom + "/b.jpg", m_now.addSecs(-10)));
        DesktopGalleryProvider &model = makeModel();
        load(m_root);

        QVERIFY(!runTask(model.addCustomFolder(QString())));
        QVERIFY(!runTask(model.addCustomFolder(m_sandbox->path(QStringLiteral("missing")))));
        QVERIFY(DesktopStorageService::getCustomFolders().isEmpty());
        // Empty and missing paths are rejected without storing anything or starting another scan.
        QCOMPARE(m_probe->started, 1);

        QVERIFY(runTask(model.addCustomFolder(custom)));
        QCOMPARE(DesktopStorageService::getCustomFolders(), QStringList{custom});
        QCOMPARE(fileNames(model.allItems()), (QStringList{"a.jpg", "b.jpg"}));
        // b.jpg is 10 seconds older than a.jpg, so it comes second, under the device "PC".
        QCOMPARE(model.allItems()[1].device, QStringLiteral("PC"));
        QCOMPARE(model.watchedRoots(), (QStringList{m_root, custom}));

        QVERIFY(runTask(model.removeCustomFolder(custom)));
        QVERIFY(DesktopStorageService::getCustomFolders().isEmpty());
        QCOMPARE(fileNames(model.allItems()), QStringList{"a.jpg"});
        QCOMPARE(model.watchedRoots(), QStringList{m_root});
    }

    void customFoldersWithoutBackupRootAreOnlyStored()
    {
        const QString custom = m_sandbox->path(QStringLiteral("pc"));
        QVERIFY(QDir().mkpath(custom));
        DesktopGalleryProvider &model = makeModel();
        QVERIFY(runTask(model.addCustomFolder(custom)));
        QCOMPARE(DesktopStorageService::getCustomFolders(), QStringList{custom});
        QVERIFY(runTask(model.removeCustomFolder(custom)));
        // Without a loaded backup root, adding and removing only update storage; no scan runs.
        QCOMPARE(m_probe->started, 0);
    }

    void theLastLoadStartedWins()
    {
        const QString other = m_sandbox->path(QStringLiteral("other"));
        QVERIFY(writeMedia(m_root + "/Pixel/Camera/old.jpg", m_now));
        QVERIFY(writeMedia(other + "/Pixel/Camera/new.jpg", m_now));
        m_probe->slowRoot = m_root;
        // The first load, on m_root, waits 400 ms before scanning, so the second load on other
        // finishes first.
        m_probe->slowMs = 400;
        DesktopGalleryProvider &model = makeModel();
        QSignalSpy published(&model, &DesktopGalleryProvider::libraryChanged);

        auto first = model.loadGallery(m_root, true);
        auto second = model.loadGallery(other, false);
        runTask(std::move(second));
        QCOMPARE(fileNames(model.allItems()), QStringList{"new.jpg"});
        runTask(std::move(first));
        QCOMPARE(m_probe->finished, 2); // the first scan did finish, after the second
        QCOMPARE(fileNames(model.allItems()), QStringList{"new.jpg"});
        QCOMPARE(model.primaryRootPath(), other);
        QCOMPARE(model.watchedRoots(), QStringList{other});
        // The outdated first result is discarded: the library is published once, and the loading
        // indicator the first load asked for is cleared.
        QCOMPARE(published.count(), 1);
        QVERIFY(!model.isLoading());
    }

    void aBurstOfChangesEndsInOneReload()
    {
        DesktopGalleryProvider &model = makeModel(1000, 500);
        load(m_root);
        const int before = m_probe->started;
        for (int i = 0; i < 8; ++i) {
            model.onFolderChanged(Kind::Created, m_root + QStringLiteral("/%1.jpg").arg(i));
            // Eight changes 40 ms apart span about 320 ms, well under the 1000 ms delay, so no
            // reload has started yet.
            QTest::qWait(40);
        }
        QCOMPARE(m_probe->started, before);
        QVERIFY(waitFor([&] { return m_probe->started == before + 1; }));
        QTest::qWait(1500);
        // Each change pushed the single timer back, so the burst ends in exactly one scan.
        QCOMPARE(m_probe->started, before + 1);
    }

    // A received file and the watcher's notice for it share one timer: the later one sets the delay.
    void receivedFileAndChangeShareOneReload_data()
    {
        QTest::addColumn<bool>("receivedFirst");
        QTest::newRow("received, then changed") << true;
        QTest::newRow("changed, then received") << false;
    }
    void receivedFileAndChangeShareOneReload()
    {
        QFETCH(bool, receivedFirst);
        const int changeMs = 600;
        const int receivedMs = 300;
        DesktopGalleryProvider &model = makeModel(changeMs, receivedMs);
        load(m_root);
        const int before = m_probe->started;
        QSignalSpy changed(&model, &DesktopGalleryProvider::changed);
        LogCapture log;
        const QString label = QStringLiteral("Pixel 7 / Camera / a.jpg");
        const QString file = receivedFilePath(PathStyle::Posix, m_root, label);
        QElapsedTimer sinceLast;
        if (receivedFirst) {
            model.notifyFileReceived(label, file);
            // A received file notifies the UI at once, before any reload.
            QCOMPARE(changed.count(), 1); // at once
            QTest::qWait(100);
            model.onFolderChanged(Kind::Created, file);
        } else {
            model.onFolderChanged(Kind::Created, file);
            QTest::qWait(100);
            model.notifyFileReceived(label, file);
        }
        sinceLast.start();
        QVERIFY(waitFor([&] { return m_probe->started == before + 1; }));
        // The clock reading when sinceLast started is clock.elapsed() − sinceLast.elapsed(), so
        // waited is the delay from the second notification to the start of the reload scan.
        const qint64 waited = m_probe->startTimes.last() - (m_probe->clock.elapsed() - sinceLast.elapsed());
        // Coarse timers may fire up to 5% early.
        QVERIFY2(waited >= (receivedFirst ? changeMs : receivedMs) * 0.9, qPrintable(QString::number(waited)));
        QTest::qWait(changeMs + 300);
        // Both notifications together still produce a single reload.
        QCOMPARE(m_probe->started, before + 1);
        const QString detected = QStringLiteral("[LiveWatcher] Multi-folder change detected (1): ") + file;
        // The change-detected line is expected once when the watcher's notice comes after the
        // receipt, and not at all in the other order.
        QCOMPARE(log.count(detected), receivedFirst ? 1 : 0);
        QVERIFY(!model.isLoading()); // quiet reloads show no indicator
    }

    void reloadNeedsABackupRoot()
    {
        DesktopGalleryProvider &model = makeModel(50, 50);
        model.notifyFileReceived(QStringLiteral("a / b / c.jpg"), QStringLiteral("/x/a/b/c.jpg"));
        model.onFolderChanged(Kind::Modified, QStringLiteral("/x"));
        QTest::qWait(300);
        // Neither notification starts a scan while no backup root has been loaded.
        QCOMPARE(m_probe->started, 0);
    }

    // Real files below a watched root: a steady stream reloads once, after the stream pauses.
    void watchedChangesReloadOnceAndBringTheNewFiles()
    {
        QVERIFY(writeMedia(m_root + "/Pixel 7/Camera/2024/old.jpg", m_now.addDays(-3)));
        // The .thumbnails file is not counted: seven items are expected after six new files join
        // old.jpg.
        QVERIFY(writeMedia(m_root + "/.thumbnails/x.png", m_now));
        DesktopGalleryProvider &model = makeModel(1000, 500);
        load(m_root);
        QVERIFY(watchersReady());
        const int before = m_probe->started;

        for (int i = 0; i < 6; ++i) {
            QVERIFY(writeMedia(m_root + QStringLiteral("/Pixel 7/Camera/2024/new%1.jpg").arg(i), m_now));
            // Writes 150 ms apart keep restarting the 1000 ms delay, so the reload waits for the
            // stream to pause.
            QTest::qWait(150);
        }
        QCOMPARE(m_probe->started, before);
        QVERIFY(waitFor([&] { return model.allItems().size() == 7; }));
        QCOMPARE(m_probe->started, before + 1);

        // New subfolders are followed; folders the scan never enters are not.
        QVERIFY(watchersReady());
        QVERIFY(writeMedia(m_root + "/.thumbnails/y.png", m_now));
        QTest::qWait(1500);
        // A write inside .thumbnails triggers no reload.
        QCOMPARE(m_probe->started, before + 1);
        QVERIFY(QDir().mkpath(m_root + "/Samsung/DCIM"));
        // The short wait lets the watcher pick up the new DCIM folder before a file is written
        // into it.
        QTest::qWait(100);
        QVERIFY(writeMedia(m_root + "/Samsung/DCIM/s.jpg", m_now));
        QVERIFY(waitFor([&] { return model.allItems().size() == 8; }));
        QVERIFY(waitFor([&] { return model.availableDevices().contains(QStringLiteral("Samsung")); }));
    }

    void disposeStopsWatchersAndThePendingReload()
    {
        DesktopGalleryProvider &model = makeModel(100, 100);
        load(m_root);
        QVERIFY(model.isWatching());
        QSignalSpy changed(&model, &DesktopGalleryProvider::changed);
        model.notifyFileReceived(QStringLiteral("a / b / c.jpg"), m_root + "/a/b/c.jpg");
        const int before = m_probe->started;
        model.dispose();
        QVERIFY(!model.isWatching());
        QTest::qWait(400);
        // The pending reload from notifyFileReceived never runs after dispose.
        QCOMPARE(m_probe->started, before);
        model.zoomOutGrid();
        // The one counted change is the immediate one from notifyFileReceived; the zoom after
        // dispose adds none.
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDesktopGalleryProvider)
#include "tst_DesktopGalleryProvider.moc"
