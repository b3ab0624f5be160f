/*
 * Exercises RecursiveFolderWatcher on a throwaway folder tree. start checks the root and begins
 * watching, ready arrives after the initial walk, watchedFolderCount reports how many folders are
 * watched, and changed carries a ChangeKind and a path for each change. Options set a folder cap
 * and a skip predicate that prunes whole subtrees by name. init builds a fresh tree before each
 * test and cleanup deletes it; tests that touch files wait for ready first.
 */
#include "services/platform/RecursiveFolderWatcher.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace nv;
using namespace nv::test;

using Kind = RecursiveFolderWatcher::ChangeKind;

class TestRecursiveFolderWatcher : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    QString m_root;

    // Skips every folder whose name begins with a dot and caps the watched count at maxFolders.
    static RecursiveFolderWatcher::Options skipDotFolders(int maxFolders = 65536)
    {
        RecursiveFolderWatcher::Options options;
        options.maxFolders = maxFolders;
        options.skipFolder = [](const QString &name) { return name.startsWith(QLatin1Char('.')); };
        return options;
    }
    // Waits for a change naming path and returns its kind (0 when none came).
    static int waitForChange(QSignalSpy &spy, const QString &path)
    {
        int kind = 0;
        waitFor([&] {
            for (const QList<QVariant> &args : std::as_const(spy)) {
                // The signal arguments come kind first, then path.
                if (args.at(1).toString() == path) {
                    kind = int(args.at(0).value<Kind>());
                    return true;
                }
            }
            return false;
        });
        return kind;
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_root = m_sandbox->path(QStringLiteral("tree"));
        QVERIFY(writeFile(m_root + "/Pixel/Camera/2024/a.jpg", "a"));
        QVERIFY(writeFile(m_root + "/Pixel/Screenshots/b.png", "b"));
        // Only the dot folder is meant to be skipped, which leaves five folders to watch.
        QVERIFY(writeFile(m_root + "/.thumbnails/t.png", "t"));
    }
    void cleanup() { m_sandbox.reset(); }

    void startRefusesWhatIsNotAFolder()
    {
        RecursiveFolderWatcher watcher;
        QString error;
        QVERIFY(!watcher.start(m_sandbox->path(QStringLiteral("missing")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!watcher.start(m_root + "/Pixel/Camera/2024/a.jpg", &error));
        QVERIFY(!watcher.isActive());
    }

    void everyFolderOfTheTreeIsWatched()
    {
        RecursiveFolderWatcher watcher(skipDotFolders(), nullptr);
        QSignalSpy ready(&watcher, &RecursiveFolderWatcher::ready);
        QVERIFY(watcher.start(m_root));
        QVERIFY(watcher.isActive());
        // The count is read only after ready. start returns before that signal, so it cannot yet
        // reflect the finished walk.
        QVERIFY(ready.wait(10000));
        // tree, Pixel, Camera, 2024, Screenshots; not .thumbnails
        QCOMPARE(watcher.watchedFolderCount(), 5);
    }

    void kindsOfChangeDeepInTheTree()
    {
        RecursiveFolderWatcher watcher(skipDotFolders(), nullptr);
        QSignalSpy changes(&watcher, &RecursiveFolderWatcher::changed);
        QSignalSpy ready(&watcher, &RecursiveFolderWatcher::ready);
        QVERIFY(watcher.start(m_root));
        QVERIFY(ready.wait(10000));
        const QString deep = m_root + "/Pixel/Camera/2024";

        QVERIFY(writeFile(deep + "/new.jpg", "n"));
        QCOMPARE(waitForChange(changes, deep + "/new.jpg"), int(Kind::Created));
        // Clearing between steps keeps an earlier event on the same path from answering the next
        // wait.
        changes.clear();
        QVERIFY(QFile::rename(deep + "/new.jpg", deep + "/renamed.jpg"));
        // A rename is reported as Moved under the new name.
        QCOMPARE(waitForChange(changes, deep + "/renamed.jpg"), int(Kind::Moved));
        changes.clear();
        // Same entries, other attributes: a change of the folder itself.
        QVERIFY(QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup));
        QCOMPARE(waitForChange(changes, deep), int(Kind::Modified));
        changes.clear();
        QVERIFY(QFile::remove(deep + "/renamed.jpg"));
        // After the removal, the Deleted change is looked up under the folder's path.
        QCOMPARE(waitForChange(changes, deep), int(Kind::Deleted));
    }

    void newSubfoldersAreFollowedAndGoneOnesForgotten()
    {
        RecursiveFolderWatcher watcher(skipDotFolders(), nullptr);
        QSignalSpy changes(&watcher, &RecursiveFolderWatcher::changed);
        QSignalSpy ready(&watcher, &RecursiveFolderWatcher::ready);
        QVERIFY(watcher.start(m_root));
        QVERIFY(ready.wait(10000));
        const int before = watcher.watchedFolderCount();

        QVERIFY(QDir().mkpath(m_root + "/Samsung/DCIM/Camera"));
        // The new folder and its two children are picked up without a restart, three folders in
        // all.
        QVERIFY(waitFor([&] { return watcher.watchedFolderCount() == before + 3; }));
        QVERIFY(writeFile(m_root + "/Samsung/DCIM/Camera/s.jpg", "s"));
        QCOMPARE(waitForChange(changes, m_root + "/Samsung/DCIM/Camera/s.jpg"), int(Kind::Created));

        QVERIFY(QDir(m_root + "/Samsung").removeRecursively());
        // Removing the subtree drops all three of its folders from the count.
        QVERIFY(waitFor([&] { return watcher.watchedFolderCount() == before; }));
    }

    void foldersSkippedByNameAreNotFollowed()
    {
        RecursiveFolderWatcher watcher(skipDotFolders(), nullptr);
        QSignalSpy changes(&watcher, &RecursiveFolderWatcher::changed);
        QSignalSpy ready(&watcher, &RecursiveFolderWatcher::ready);
        QVERIFY(watcher.start(m_root));
        QVERIFY(ready.wait(10000));
        QVERIFY(writeFile(m_root + "/.thumbnails/u.png", "u"));
        QVERIFY(writeFile(m_root + "/Pixel/c.jpg", "c"));
        QCOMPARE(waitForChange(changes, m_root + "/Pixel/c.jpg"), int(Kind::Created));
        // Exactly one change must arrive, so the write under the dot folder produced none.
        QCOMPARE(changes.count(), 1);
    }

    void theCapIsReportedOnceAndKeepsTheShallowFolders()
    {
        RecursiveFolderWatcher watcher(skipDotFolders(3), nullptr);
        QSignalSpy errors(&watcher, &RecursiveFolderWatcher::error);
        QSignalSpy changes(&watcher, &RecursiveFolderWatcher::changed);
        QSignalSpy ready(&watcher, &RecursiveFolderWatcher::ready);
        QVERIFY(watcher.start(m_root));
        QVERIFY(ready.wait(10000));
        // With a cap of 3, the walk stops after tree, Pixel and one subfolder, and it sends the
        // limit error once.
        QCOMPARE(watcher.watchedFolderCount(), 3); // tree, Pixel and one of its two subfolders
        QCOMPARE(errors.count(), 1);
        QVERIFY(errors.first().first().toString().contains(QStringLiteral("watch limit")));
        QVERIFY(QDir().mkpath(m_root + "/Samsung"));
        // The new top-level folder is still reported under its own path. Because the cap is
        // already reached, it is not watched and no second error follows.
        QVERIFY(waitForChange(changes, m_root + "/Samsung") != 0);
        QCOMPARE(watcher.watchedFolderCount(), 3);
        QCOMPARE(errors.count(), 1);
    }

    void stopEndsTheWatch()
    {
        RecursiveFolderWatcher watcher(skipDotFolders(), nullptr);
        QSignalSpy changes(&watcher, &RecursiveFolderWatcher::changed);
        QVERIFY(watcher.start(m_root));
        // Stopping right after start, before ready, must leave no watches and send no changes.
        watcher.stop();
        QVERIFY(!watcher.isActive());
        QVERIFY(writeFile(m_root + "/late.jpg", "l"));
        // There is no signal to wait for here, so a fixed 300 ms pause gives any stray change time
        // to arrive.
        QTest::qWait(300);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(watcher.watchedFolderCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRecursiveFolderWatcher)
#include "tst_RecursiveFolderWatcher.moc"
