/*
 * Tests the media scanner: its name filters for media files and excluded folders, the rule that
 * takes a device and an album folder from a root and a file path, and the asynchronous scan of
 * real files made in a sandbox folder. The scan tests build trees with makeFile and makeLink, run
 * MediaScanner::scan to completion through runTask, and compare the paths found relative to the
 * root. The worker tests pass countingWorker or failingWorker to scan. They check that no roots
 * start no worker, and that a thrown exception gives an empty list.
 */
#include "services/storage/DesktopStorageService.h"
#include "services/storage/MediaScanner.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using nv::DesktopStorageService;
using nv::MediaScanner;
using nv::RawScannedItem;
using nv::ScanRoot;

namespace {

// Device label expected when a non-custom root gives no device folder, because the file lies in
// the root itself or only one folder below it.
const QString kUnknownDevice = QStringLiteral("Thiết bị");
// Folder label expected when a custom root has no name of its own, as a drive or file-system root,
// and the file lies directly in it.
const QString kUnnamedCustomFolder = QStringLiteral("Thư mục PC");

// Writes a small file and sets its modification time (ms since the epoch, UTC).
bool makeFile(const QString &path, qint64 mtimeMs = 1'700'000'000'000, const QByteArray &data = "abc")
{
    // Callers pass nested paths such as root/Pixel 7/Camera/2024/IMG.JPG, so every test relies on
    // writeFile making the missing parent folders.
    if (!nv::test::writeFile(path, data))
        return false;
    // QFile::setFileTime works only on an open file, so the file is opened again after it has been
    // written.
    QFile file(path);
    // If open fails, the && stops here and setFileTime is never called on a closed file.
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs, Qt::UTC), QFileDevice::FileModificationTime);
}

// Creates a symbolic link at link that points to target; QFile::link returns false if something
// already exists at link.
bool makeLink(const QString &target, const QString &link) { return QFile::link(target, link); }

// Turns the scanned absolute paths into paths relative to root and keeps the scan order, so tests
// can compare them with short literals wherever the sandbox lives.
QStringList relativePaths(const QList<RawScannedItem> &items, const QString &root)
{
    QStringList paths;
    for (const RawScannedItem &item : items)
        paths.append(QDir(root).relativeFilePath(item.path));
    return paths;
}

// Takes the list by value so that callers can pass a temporary and get a sorted copy back; it is
// used where the scan order is not under test.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Runs a scan with the default worker and blocks until the task has finished.
QList<RawScannedItem> scanNow(const QList<ScanRoot> &roots)
{
    return nv::test::runTask(MediaScanner::scan(roots));
}

// Atomic so that the count holds even if the worker runs on another thread; only
// noRootsStartsNoWorker reads it, and it resets it first.
std::atomic<int> g_workerCalls{0};

// Worker that only counts its calls and finds nothing.
QList<RawScannedItem> countingWorker(const QList<ScanRoot> &)
{
    ++g_workerCalls;
    return {};
}

// Worker that always throws, so a test can check that scan turns the exception into a warning and
// an empty list.
QList<RawScannedItem> failingWorker(const QList<ScanRoot> &) { throw std::runtime_error("disk gone"); }

// Counts the ticks seen up to the moment the scan's result arrives.
QCoro::Task<int> ticksDuringScan(QList<ScanRoot> roots, const int *ticks, qsizetype *found)
{
    // The scan starts before the co_await and the count is read only after it, so the value
    // returned is the number of ticks delivered while the scan was still pending, not the count
    // after runTask returns.
    auto scan = MediaScanner::scan(std::move(roots));
    const QList<RawScannedItem> items = co_await scan;
    *found = items.size();
    co_return *ticks;
}

} // namespace

// Qt Test runs each private slot as one test case, and each _data slot fills the table of rows for
// the slot of the same name.
class tst_MediaScanner : public QObject
{
    Q_OBJECT

private slots:
    void isMediaFileName_data();
    void isMediaFileName();
    void isExcludedFolderName_data();
    void isExcludedFolderName();
    void deriveDeviceAndFolder_data();
    void deriveDeviceAndFolder();

    void keepsMediaAndSkipsExcludedFolders();
    void neverFollowsOrReportsLinks();
    void mixesRootsNewestFirst();
    void skipsMissingRoots();
    void rootWithTrailingSeparator();
    void skipsUnreadableFolder();
    void noRootsStartsNoWorker();
    void failingWorkerGivesEmptyList();
    void concurrentScansStayApart();
    void eventLoopRunsDuringScan();

private:
    // Each test takes its own folder under this sandbox, so file trees from different tests never
    // mix.
    nv::test::TestSandbox m_sandbox;
};

// A name counts as media only by the extension after its last dot, compared without regard to
// case.
void tst_MediaScanner::isMediaFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("media");
    for (const char *name : {"a.jpg", "a.jpeg", "a.png", "a.webp", "a.heic", "a.mp4", "a.mov", "a.mkv", "a.avi"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    QTest::newRow("upper case") << "IMG.JPG" << true;
    QTest::newRow("mixed case") << "clip.HeIc" << true;
    // A name that is nothing but an extension still counts.
    QTest::newRow("only the extension") << ".jpg" << true;
    // U+212A, the Kelvin sign, must match the k in mkv, so the comparison has to fold case for
    // Unicode and not only for ASCII.
    QTest::newRow("Kelvin sign folds to k") << QStringLiteral("clip.m\u212Av") << true;
    QTest::newRow("gif") << "photo.gif" << false;
    QTest::newRow("no dot") << "jpg" << false;
    // Only the last extension decides, so .jpg followed by .txt is not media.
    QTest::newRow("extension not last") << "a.jpg.txt" << false;
    QTest::newRow("longer extension") << "a.jpgx" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_MediaScanner::isMediaFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, media);
    QCOMPARE(nv::isMediaFileName(name), media);
}

// Names in the list are excluded only as whole names: Build matches while builds and my windows do
// not. Any name starting with a dot is excluded too.
void tst_MediaScanner::isExcludedFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("excluded");
    for (const char *name : {"node_modules", ".git", ".gradle", ".idea", ".vscode", "AppData", ".cache", "Build",
                             "$RECYCLE.BIN", "System Volume Information", ".tmp_relay", ".tmp_udp",
                             "Windows", "Program Files", "Program Files (x86)", "ProgramData"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    QTest::newRow("dot-prefixed") << ".hidden" << true;
    QTest::newRow("thumbnail cache") << ".thumbnails" << true;
    QTest::newRow("non-ASCII name") << QStringLiteral("Ảnh Windows") << false;
    QTest::newRow("plain folder") << "Camera" << false;
    QTest::newRow("longer name") << "builds" << false;
    QTest::newRow("name inside") << "my windows" << false;
    // The dot rule applies only to the first character.
    QTest::newRow("dot inside") << "a.git" << false;
}

void tst_MediaScanner::isExcludedFolderName()
{
    QFETCH(QString, name);
    QFETCH(bool, excluded);
    QCOMPARE(nv::isExcludedFolderName(name), excluded);
}

// Rows give root, file, whether the root is custom, and the expected device and folder. For backup
// roots, the first piece below the root is the device and the second the folder. For custom roots
// the device is PC and the folder is the first folder below the root, or the root's own name for a
// file that lies directly in it.
void tst_MediaScanner::deriveDeviceAndFolder_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("folder");

    // Trace: removing D:\B leaves Pixel 7\Camera\2024\a.jpg, so the device is Pixel 7, the folder
    // is Camera, and 2024 is ignored.
    QTest::newRow("win device/folder/deeper") << "D:\\B" << "D:\\B\\Pixel 7\\Camera\\2024\\a.jpg" << false << "Pixel 7" << "Camera";
    QTest::newRow("win two pieces") << "D:\\B" << "D:\\B\\Trip\\b.png" << false << kUnknownDevice << "Trip";
    // A file lying directly in a backup root falls back to Camera as its folder.
    QTest::newRow("win in backup root") << "D:\\B" << "D:\\B\\c.mp4" << false << kUnknownDevice << "Camera";
    QTest::newRow("win custom deep") << "E:\\Photos" << "E:\\Photos\\2023\\Summer\\d.heic" << true << "PC" << "2023";
    QTest::newRow("win custom top") << "E:\\Photos" << "E:\\Photos\\e.jpg" << true << "PC" << "Photos";
    QTest::newRow("win custom drive root") << "E:\\" << "E:\\f.jpg" << true << "PC" << kUnnamedCustomFolder;
    QTest::newRow("win custom drive root deep") << "E:\\" << "E:\\Trip\\x\\f.jpg" << true << "PC" << "Trip";
    QTest::newRow("win backup drive root") << "D:\\" << "D:\\c.mp4" << false << kUnknownDevice << "Camera";
    // Both separators split the path, so mixing them gives the same pieces.
    QTest::newRow("win mixed separators") << "D:\\B" << "D:\\B/Pixel 7/Camera/a.jpg" << false << "Pixel 7" << "Camera";

    QTest::newRow("posix device/folder/deeper") << "/b" << "/b/Pixel 7/Camera/2024/a.jpg" << false << "Pixel 7" << "Camera";
    QTest::newRow("posix two pieces") << "/b" << "/b/Trip/b.png" << false << kUnknownDevice << "Trip";
    QTest::newRow("posix in backup root") << "/b" << "/b/c.mp4" << false << kUnknownDevice << "Camera";
    QTest::newRow("posix custom deep") << "/e/Photos" << "/e/Photos/2023/Summer/d.heic" << true << "PC" << "2023";
    QTest::newRow("posix custom top") << "/e/Photos" << "/e/Photos/e.jpg" << true << "PC" << "Photos";
    QTest::newRow("posix custom file-system root") << "/" << "/f.jpg" << true << "PC" << kUnnamedCustomFolder;
    // On the file-system root, /home/a/f.jpg takes its first folder, home.
    QTest::newRow("posix custom file-system root deep") << "/" << "/home/a/f.jpg" << true << "PC" << "home";

    // Only the first occurrence of the root text goes; later ones are folder names.
    QTest::newRow("root text repeated") << "/b" << "/b/Phone/b/c.jpg" << false << "Phone" << "b";
    // A root written with a trailing separator is the same folder.
    QTest::newRow("trailing separator, in root") << "/b/" << "/b/c.mp4" << false << kUnknownDevice << "Camera";
    QTest::newRow("win trailing separator, in root") << "D:\\B\\" << "D:\\B\\c.mp4" << false << kUnknownDevice << "Camera";
    QTest::newRow("trailing separator, custom top") << "/e/Photos/" << "/e/Photos/e.jpg" << true << "PC" << "Photos";
    // One piece left although the file is not in the root: its parent folder names the album.
    QTest::newRow("root is a name prefix") << "/a/b" << "/a/bc.mp4" << false << kUnknownDevice << "a";
    // Here the parent is the file-system root, which has no name, so the folder falls back to
    // Camera as for a file in the backup root.
    QTest::newRow("root is a name prefix at top") << "/b" << "/bc.mp4" << false << kUnknownDevice << "Camera";
}

// Only the device and folder of the returned DeviceAndFolder are compared.
void tst_MediaScanner::deriveDeviceAndFolder()
{
    QFETCH(QString, root);
    QFETCH(QString, file);
    QFETCH(bool, custom);
    QFETCH(QString, device);
    QFETCH(QString, folder);
    const nv::DeviceAndFolder result = nv::deriveDeviceAndFolder(root, file, custom);
    QCOMPARE(result.device, device);
    QCOMPARE(result.folder, folder);
}

// One tree mixes kept media, a gif, a non-ASCII name, a Kelvin-sign name, excluded folders at the
// top and lower down, and a named pipe with a .jpg name; only the five regular media files may
// come back.
void tst_MediaScanner::keepsMediaAndSkipsExcludedFolders()
{
    const QString root = m_sandbox.path(QStringLiteral("keep"));
    const qint64 time = 1'650'000'000'123;
    QVERIFY(makeFile(root + "/Pixel 7/Camera/2024/IMG.JPG", time, "12345"));
    QVERIFY(makeFile(root + "/Pixel 7/Camera/photo.gif"));
    QVERIFY(makeFile(root + QStringLiteral("/Pixel 7/Camera/Ảnh.png")));
    QVERIFY(makeFile(root + QStringLiteral("/Pixel 7/Camera/clip.m\u212Av")));
    QVERIFY(makeFile(root + "/Trip/b.webp"));
    QVERIFY(makeFile(root + "/c.mp4"));
    // Pixel 7/Program Files shows that exclusion also applies below the top level.
    for (const char *skipped : {"Build", ".hidden", "node_modules", ".thumbnails", "Pixel 7/Program Files"})
        QVERIFY(makeFile(root + '/' + skipped + "/x.jpg"));
    // The pipe passes the name filter, so it is left out only if the scanner looks at the file
    // type as well as the name.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/Trip/pipe.jpg").constData(), 0600), 0);

    const QList<RawScannedItem> items = scanNow({{root, false}});

    QCOMPARE(sorted(relativePaths(items, root)),
             sorted({"Pixel 7/Camera/2024/IMG.JPG", QStringLiteral("Pixel 7/Camera/Ảnh.png"),
                     QStringLiteral("Pixel 7/Camera/clip.m\u212Av"), "Trip/b.webp", "c.mp4"}));
    // Expected full record for the JPG: the modification time kept to the millisecond, size 5 for
    // the five bytes written, Camera and Pixel 7 from the path, and the root as given; contains
    // relies on RawScannedItem equality.
    const RawScannedItem expected{root + "/Pixel 7/Camera/2024/IMG.JPG", "IMG.JPG", time, 5, "Camera", "Pixel 7", root,
                                  false};
    QVERIFY(items.contains(expected));
    // Checks the two short-path cases of deriveDeviceAndFolder against real scan output.
    for (const RawScannedItem &item : items) {
        if (item.fileName == "b.webp")
            QCOMPARE(item.device + '|' + item.folder, kUnknownDevice + "|Trip");
        if (item.fileName == "c.mp4")
            QCOMPARE(item.device + '|' + item.folder, kUnknownDevice + "|Camera");
    }
}

// A linked folder leading outside the root, a link back to the root that forms a loop, a file
// alias and a dangling link are all set up. Only the real file may be reported, so links are
// neither followed nor listed, even when their names look like media.
void tst_MediaScanner::neverFollowsOrReportsLinks()
{
    const QString root = m_sandbox.path(QStringLiteral("links"));
    const QString outside = m_sandbox.path(QStringLiteral("links-outside"));
    QVERIFY(makeFile(root + "/Phone/Camera/real.jpg"));
    QVERIFY(makeFile(outside + "/Camera/far.jpg"));
    QVERIFY(makeLink(outside, root + "/Phone/linked"));
    // A walker that followed this link would enter the root again without end.
    QVERIFY(makeLink(root, root + "/Phone/Camera/loop"));
    QVERIFY(makeLink(root + "/Phone/Camera/real.jpg", root + "/Phone/Camera/alias.jpg"));
    QVERIFY(makeLink(root + "/missing.jpg", root + "/dangling.jpg"));

    const QList<RawScannedItem> items = scanNow({{root, false}});

    QCOMPARE(relativePaths(items, root), QStringList{"Phone/Camera/real.jpg"});
}

// scanMediaFilesFast gets one backup root and one custom root. The result must be sorted by
// modification time, newest first, across both roots: b4 +4000, c3 +3000, c2 +2000, b1 +1000, c0
// -5000.
void tst_MediaScanner::mixesRootsNewestFirst()
{
    const QString backup = m_sandbox.path(QStringLiteral("mix-backup"));
    const QString custom = m_sandbox.path(QStringLiteral("mix-custom"));
    const qint64 base = 1'600'000'000'000;
    QVERIFY(makeFile(backup + "/Phone/Camera/b1.jpg", base + 1000));
    QVERIFY(makeFile(backup + "/Phone/Camera/b4.jpg", base + 4000));
    QVERIFY(makeFile(custom + "/Summer/deep/c2.jpg", base + 2000));
    QVERIFY(makeFile(custom + "/c3.png", base + 3000));
    QVERIFY(makeFile(custom + "/c0.png", base - 5000));

    const QList<RawScannedItem> items =
        nv::test::runTask(DesktopStorageService::scanMediaFilesFast({{backup, false}, {custom, true}}));

    // Each entry packs name, device/folder, root kind and root folder name, so one comparison
    // checks both the order and the derived fields.
    QStringList names;
    for (const RawScannedItem &item : items)
        names.append(item.fileName + ' ' + item.device + '/' + item.folder + (item.isCustom ? " custom " : " backup ")
                     + QDir(item.rootPath).dirName());
    // c2 lies in Summer/deep, but its folder is Summer, the first folder below the custom root; c3
    // and c0 lie in the root and take its name.
    QCOMPARE(names, QStringList({"b4.jpg Phone/Camera backup mix-backup", "c3.png PC/mix-custom custom mix-custom",
                                 "c2.jpg PC/Summer custom mix-custom", "b1.jpg Phone/Camera backup mix-backup",
                                 "c0.png PC/mix-custom custom mix-custom"}));
}

// An empty path, a folder that does not exist and a root that is a file must all be skipped, while
// the valid root is still scanned.
void tst_MediaScanner::skipsMissingRoots()
{
    const QString root = m_sandbox.path(QStringLiteral("present"));
    QVERIFY(makeFile(root + "/Phone/Camera/a.jpg"));
    QVERIFY(makeFile(root + "/file-root.jpg"));

    const QList<RawScannedItem> items = scanNow({{QString(), false},
                                                 {m_sandbox.path(QStringLiteral("absent")), false},
                                                 {root + "/file-root.jpg", true},
                                                 {root, false}});

    // Taking the file itself as a root would add a second file-root.jpg entry, so a single entry
    // shows that root was skipped.
    QCOMPARE(sorted(relativePaths(items, root)), QStringList({"Phone/Camera/a.jpg", "file-root.jpg"}));
}

// A root given with a trailing slash must give paths with no doubled separator, must keep rootPath
// exactly as given, and must derive folders as if the slash were absent.
void tst_MediaScanner::rootWithTrailingSeparator()
{
    const QString root = m_sandbox.path(QStringLiteral("trailing"));
    QVERIFY(makeFile(root + "/top.jpg"));
    QVERIFY(makeFile(root + "/Trip/in.jpg"));

    const QList<RawScannedItem> items = scanNow({{root + '/', false}});

    QCOMPARE(items.size(), 2);
    for (const RawScannedItem &item : items) {
        QVERIFY2(!item.path.contains("//"), qPrintable(item.path));
        QVERIFY(QFile::exists(item.path));
        QCOMPARE(item.rootPath, root + '/');
        QCOMPARE(item.folder, item.fileName == "top.jpg" ? QStringLiteral("Camera") : QStringLiteral("Trip"));
    }
}

// One subfolder loses read and search permission; the scan must skip it and still return the file
// from its sibling.
void tst_MediaScanner::skipsUnreadableFolder()
{
    // Root ignores these permissions, so the locked folder would still be listed.
    if (::geteuid() == 0)
        QSKIP("permissions do not stop root from listing a folder");
    const QString root = m_sandbox.path(QStringLiteral("locked"));
    QVERIFY(makeFile(root + "/Phone/Open/a.jpg"));
    QVERIFY(makeFile(root + "/Phone/Shut/b.jpg"));
    QVERIFY(QFile::setPermissions(root + "/Phone/Shut", QFileDevice::WriteOwner));

    const QList<RawScannedItem> items = scanNow({{root, false}});
    // Permissions come back before the first check, because a failed QCOMPARE returns early and
    // the sandbox must still be able to remove the folder.
    QFile::setPermissions(root + "/Phone/Shut", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QCOMPARE(relativePaths(items, root), QStringList{"Phone/Open/a.jpg"});
}

void tst_MediaScanner::noRootsStartsNoWorker()
{
    g_workerCalls = 0;
    // An empty root list must give an empty result without calling the worker at all.
    QVERIFY(nv::test::runTask(MediaScanner::scan({}, &countingWorker)).isEmpty());
    QCOMPARE(g_workerCalls.load(), 0);
    QVERIFY(scanNow({}).isEmpty());

    // The same worker does run once there is a root, so the count above means something.
    QVERIFY(nv::test::runTask(MediaScanner::scan({{m_sandbox.root(), false}}, &countingWorker)).isEmpty());
    QCOMPARE(g_workerCalls.load(), 1);
}

void tst_MediaScanner::failingWorkerGivesEmptyList()
{
    // The message is expected to carry the exception text from failingWorker, and Qt Test fails
    // the case if that warning is never emitted.
    QTest::ignoreMessage(QtWarningMsg, "[DesktopStorageService] Error in scanMediaFilesFast _scanRootsWorker: disk gone");
    const QList<RawScannedItem> items =
        nv::test::runTask(MediaScanner::scan({{m_sandbox.root(), false}}, &failingWorker));
    QVERIFY(items.isEmpty());
}

// Both scans start before either is awaited, and they are awaited in reverse order, so each result
// must belong to its own task and not to shared state.
void tst_MediaScanner::concurrentScansStayApart()
{
    const QString first = m_sandbox.path(QStringLiteral("apart-1"));
    const QString second = m_sandbox.path(QStringLiteral("apart-2"));
    for (int i = 0; i < 200; ++i) {
        // i % 7 spreads the 200 files over folders F0 to F6 under the device folder P.
        QVERIFY(makeFile(QStringLiteral("%1/P/F%2/a%3.jpg").arg(first).arg(i % 7).arg(i)));
        QVERIFY(makeFile(QStringLiteral("%1/Q/G%2/b%3.png").arg(second).arg(i % 5).arg(i)));
    }
    QCoro::Task<QList<RawScannedItem>> a = MediaScanner::scan({{first, false}});
    QCoro::Task<QList<RawScannedItem>> b = MediaScanner::scan({{second, true}});
    const QList<RawScannedItem> fromSecond = nv::test::runTask(std::move(b));
    const QList<RawScannedItem> fromFirst = nv::test::runTask(std::move(a));

    QCOMPARE(fromFirst.size(), 200);
    QCOMPARE(fromSecond.size(), 200);
    for (const RawScannedItem &item : fromFirst)
        QVERIFY(item.rootPath == first && item.device == "P" && !item.isCustom);
    for (const RawScannedItem &item : fromSecond)
        QVERIFY(item.rootPath == second && item.device == "PC" && item.folder == "Q" && item.isCustom);
}

// A 0 ms timer ticks whenever the event loop processes events. If the scan blocked the thread
// running that loop, no tick would land before the result arrived.
void tst_MediaScanner::eventLoopRunsDuringScan()
{
    const QString root = m_sandbox.path(QStringLiteral("big"));
    // A large tree keeps the scan busy long enough for ticks to happen.
    constexpr int kFiles = 6000;
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(makeFile(QStringLiteral("%1/D%2/F%3/img_%4.jpg").arg(root).arg(i % 4).arg(i % 60).arg(i),
                         1'500'000'000'000 + i));
    int ticks = 0;
    QTimer ticker;
    // Interval 0 makes the timer fire on every pass of the event loop.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start();

    qsizetype found = 0;
    const int ticksAtResult = nv::test::runTask(ticksDuringScan({{root, false}}, &ticks, &found));

    QCOMPARE(found, qsizetype(kFiles));
    QVERIFY2(ticksAtResult > 0, "the event loop did not run while the scan was working");
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_MediaScanner)
#include "tst_MediaScanner.moc"
