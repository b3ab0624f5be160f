/*
 * Checks that AlbumsListModel mirrors the albums of a DesktopGalleryProvider: after each
 * loadGallery run it expects one row per device and folder pair, one countChanged emission per
 * load, and per-row roles derived from the scanned files. QAbstractItemModelTester reports any
 * broken model invariant as a test failure while the rows change.
 */
#include "state/AlbumsListModel.h"
#include "state/DesktopGalleryProvider.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace nv;
using namespace nv::test;

class TestAlbumsListModel : public QObject
{
    Q_OBJECT
private slots:
    void followsTheLoadedAlbums()
    {
        TestSandbox sandbox;
        const QString root = sandbox.path(QStringLiteral("backup"));
        QVERIFY(writeFile(root + "/Pixel/Camera/a.jpg", "aaa"));
        QVERIFY(writeFile(root + "/Pixel/Camera/b.mp4", "b"));
        QVERIFY(writeFile(root + "/Samsung/Camera/c.jpg", "c"));
        DesktopGalleryProvider provider;
        AlbumsListModel model(&provider);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy count(&model, &AlbumsListModel::countChanged);
        runTask(provider.loadGallery(root));

        // Pixel/Camera and Samsung/Camera are separate albums, giving two rows.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(count.count(), 1);
        const QModelIndex first = model.index(0);
        QCOMPARE(model.data(first, AlbumsListModel::DeviceRole).toString(), QStringLiteral("Pixel"));
        QCOMPARE(model.data(first, AlbumsListModel::ItemCountRole).toInt(), 2);
        // The Pixel album holds a.jpg (3 bytes) and b.mp4 (1 byte), so its total is 4 bytes.
        QCOMPARE(model.data(first, AlbumsListModel::FormattedSizeRole).toString(), QStringLiteral("4.0 B"));
        QCOMPARE(model.data(first, AlbumsListModel::FolderIconRole).toString(), QStringLiteral("camera_alt"));
        QCOMPARE(model.data(first, AlbumsListModel::DeviceColorRole).toString(), QStringLiteral("#10B981"));
        QCOMPARE(model.data(first, AlbumsListModel::PathRole).toString(), root + "/Pixel/Camera");
        // Only the folder prefix is checked, so the test accepts either of the album's two files
        // as cover.
        QVERIFY(model.data(first, AlbumsListModel::CoverFileRole).toString().startsWith(root + "/Pixel/Camera/"));
        QCOMPARE(model.roleNames().value(AlbumsListModel::CoverIsVideoRole), QByteArray("coverIsVideo"));

        // Removing Samsung's only file empties its album, so the next load leaves one row and
        // emits countChanged a second time.
        QVERIFY(QFile::remove(root + "/Samsung/Camera/c.jpg"));
        runTask(provider.loadGallery(root));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(count.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestAlbumsListModel)
#include "tst_AlbumsListModel.moc"
