/*
 * Tests that TimelineRowsModel flattens date groups into a header row plus grid rows of at most
 * the column count, maps month sections and groups to their first rows, and follows a
 * DesktopGalleryProvider. The free function timelineRows gives the expected row list. The regroup
 * tests call setContent twice and use snapshot to compare the patched model with one built once
 * from the same groups. Changing the column count is expected to reset the model. Changing only
 * the groups must insert and remove rows from the first row that differs onward.
 */
#include "state/DesktopGalleryProvider.h"
#include "state/TimelineRowsModel.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace nv;
using namespace nv::test;

namespace {

using Kind = TimelineRowsModel::RowKind;

// Builds a day group titled with its ISO date. The prefix lets two groups of the same day differ
// in their files: "/lib/f-2024-06-14-0.jpg" has a fileName of "f-2024-06-14-0.jpg", which is the
// path minus the five characters of "/lib/".
DesktopGalleryGroup group(QDate date, int items, const QString &prefix = QStringLiteral("f"))
{
    DesktopGalleryGroup g;
    g.date = date;
    g.title = date.toString(Qt::ISODate);
    for (int i = 0; i < items; ++i) {
        DesktopPhotoItem item;
        item.file = QStringLiteral("/lib/%1-%2-%3.jpg").arg(prefix, g.title).arg(i);
        item.fileName = item.file.mid(5);
        g.items.append(item);
    }
    return g;
}

// Everything a view reads, row by row, to compare a patched model with one built afresh.
QStringList snapshot(const TimelineRowsModel &model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex index = model.index(r);
        QStringList files;
        for (const QVariant &item : model.data(index, TimelineRowsModel::ItemsRole).toList())
            files.append(item.toMap().value(QStringLiteral("file")).toString());
        // Joins kind, group index, title, group item count and files, so two snapshots match only
        // when every one of these roles matches row by row.
        rows.append(QStringLiteral("%1|%2|%3|%4|%5")
                        .arg(model.data(index, TimelineRowsModel::KindRole).toString(),
                             model.data(index, TimelineRowsModel::GroupIndexRole).toString(),
                             model.data(index, TimelineRowsModel::TitleRole).toString(),
                             model.data(index, TimelineRowsModel::GroupItemCountRole).toString(), files.join(',')));
    }
    return rows;
}

} // namespace

class TestTimelineRowsModel : public QObject
{
    Q_OBJECT
private slots:
    void rowsFlattenGroups_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("rowCounts"); // 0 for a header, else the items of a grid row
        // At 5 columns, groups of 3, 7 and 5 give a header and 3; then a header, 5 and the
        // remaining 2; then a header and 5.
        QTest::newRow("five columns") << QList<int>{3, 7, 5} << 5 << QList<int>{0, 3, 0, 5, 2, 0, 5};
        QTest::newRow("three columns") << QList<int>{3, 7} << 3 << QList<int>{0, 3, 0, 3, 3, 1};
        QTest::newRow("seven columns") << QList<int>{14} << 7 << QList<int>{0, 7, 7};
        // No groups yield no rows at all, not even a header.
        QTest::newRow("no groups") << QList<int>{} << 5 << QList<int>{};
    }
    void rowsFlattenGroups()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, columns);
        QFETCH(QList<int>, rowCounts);
        QList<DesktopGalleryGroup> groups;
        for (qsizetype g = 0; g < sizes.size(); ++g)
            groups.append(group(QDate(2024, 6, 14).addDays(-g), sizes[g]));
        const QList<TimelineRowsModel::Row> rows = timelineRows(groups, columns);
        QList<int> counts;
        int itemsSeen = 0;
        // Each grid row's first must equal the items counted since the last header, so first
        // indexes within its group: 7 items at 5 columns give rows starting at 0 and at 5.
        for (const TimelineRowsModel::Row &row : rows) {
            counts.append(row.kind == Kind::Header ? 0 : row.count);
            if (row.kind == Kind::Header)
                itemsSeen = 0;
            else
                QCOMPARE(row.first, itemsSeen);
            itemsSeen += row.count;
        }
        QCOMPARE(counts, rowCounts);
    }

    void monthSectionsPointAtTheirFirstHeaderRow()
    {
        TimelineRowsModel model;
        const QList<DesktopGalleryGroup> groups{group({2024, 6, 14}, 6), group({2024, 6, 2}, 2), group({2024, 5, 30}, 11),
                                               group({2024, 4, 1}, 1)};
        // The fourth field of each section is its start group: 0, 2 and 3, whose headers sit at
        // rows 0, 5 and 9.
        const QList<DesktopMonthSection> sections{{2024, 6, QString(), 0, 8}, {2024, 5, QString(), 2, 11}, {2024, 4, QString(), 3, 1}};
        model.setContent(groups, sections, 5);
        // rows: H G G | H G | H G G G | H G
        QCOMPARE(model.sectionFirstRows(), (QList<int>{0, 5, 9}));
        QCOMPARE(model.firstRowOfSection(1), 5);
        // Only three sections exist, so index 3 has no row and gives -1.
        QCOMPARE(model.firstRowOfSection(3), -1);
        QCOMPARE(model.firstRowOfGroup(1), 3);
        QCOMPARE(model.data(model.index(5), TimelineRowsModel::KindRole).toString(), QStringLiteral("header"));
        // Row 8 is the third grid row of the 11-item group; after rows of 5 and 5 it starts at
        // item 10 and holds the one item left.
        QCOMPARE(model.data(model.index(8), TimelineRowsModel::FirstItemRole).toInt(), 10);
        QCOMPARE(model.data(model.index(8), TimelineRowsModel::ItemsRole).toList().size(), 1);
    }

    // A regroup patches the rows: the result equals a model built afresh, and rows that did not change
    // are neither removed nor reinserted, so a view keeps its place.
    void regroupPatchesOnlyChangedRows_data()
    {
        QTest::addColumn<QList<DesktopGalleryGroup>>("before");
        QTest::addColumn<QList<DesktopGalleryGroup>>("after");
        QTest::addColumn<int>("firstTouchedRow");
        const QList<DesktopGalleryGroup> base{group({2024, 6, 14}, 7), group({2024, 6, 13}, 5), group({2024, 6, 12}, 3)};
        QList<DesktopGalleryGroup> paged = base;
        // Growing the last day from 3 to 9 items and appending a day leaves the first five rows
        // unchanged.
        paged[2] = group({2024, 6, 12}, 9);
        paged.append(group({2024, 6, 1}, 4));
        QTest::newRow("a page appended") << base << paged << 5; // rows H G G H G, then the grown day from its header
        QList<DesktopGalleryGroup> olderFirst = base;
        olderFirst.prepend(group({2024, 6, 15}, 2));
        QTest::newRow("groups before, the rest moved") << base << olderFirst << 0;
        QList<DesktopGalleryGroup> newFile = base;
        // The date is unchanged and the count grows, but prefix "g" renames every file, so the
        // patch must begin at the very first header.
        newFile[0] = group({2024, 6, 14}, 8, QStringLiteral("g"));
        QTest::newRow("a new file today") << base << newFile << 0;
        // Emptying or filling the model touches every row from 0.
        QTest::newRow("everything gone") << base << QList<DesktopGalleryGroup>{} << 0;
        QTest::newRow("from nothing") << QList<DesktopGalleryGroup>{} << base << 0;
    }
    void regroupPatchesOnlyChangedRows()
    {
        QFETCH(QList<DesktopGalleryGroup>, before);
        QFETCH(QList<DesktopGalleryGroup>, after);
        QFETCH(int, firstTouchedRow);
        TimelineRowsModel model;
        // The tester fails the test on any signal or row count that breaks the item model's rules
        // during the patch.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setContent(before, {}, 5);
        // The spies attach after the first setContent, so they record only the regroup.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setContent(after, {}, 5);

        TimelineRowsModel fresh;
        fresh.setContent(after, {}, 5);
        QCOMPARE(snapshot(model), snapshot(fresh));
        QCOMPARE(reset.count(), 0);
        // std::cref wraps the spies because a QSignalSpy cannot be copied into the initializer
        // list. args.at(1) is the first row of each removal or insertion, and it must not lie
        // above the first row that changed.
        for (const auto &signal : {std::cref(removed), std::cref(inserted)}) {
            for (const QList<QVariant> &args : signal.get())
                QVERIFY(args.at(1).toInt() >= firstTouchedRow);
        }
    }

    void zoomRebuildsEveryRow()
    {
        TimelineRowsModel model;
        const QList<DesktopGalleryGroup> groups{group({2024, 6, 14}, 12)};
        model.setContent(groups, {}, 5);
        // 12 items at 5 columns make a header and rows of 5, 5 and 2. At 3 columns they make a
        // header and four rows of 3, so the count goes from 4 to 5 under a single reset.
        QCOMPARE(model.rowCount(), 4);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setContent(groups, {}, 3);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.gridColumns(), 3);
    }

    void followsTheProvider()
    {
        TestSandbox sandbox;
        const QString root = sandbox.path(QStringLiteral("backup"));
        const QDateTime newest(QDate(2024, 6, 14), QTime(23, 0));
        // The modification times of the 500 files step back four hours each from 23:00 on 14 June.
        // They span about 83 days, which gives several month sections, so section 1 exists.
        for (int i = 0; i < 500; ++i) {
            const QString path = root + QStringLiteral("/Pixel/Camera/%1.jpg").arg(i);
            QVERIFY(writeFile(path, "x"));
            QFile file(path);
            // The file is opened first because setFileTime works only on an open file.
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(newest.addSecs(-3600LL * 4 * i), QFileDevice::FileModificationTime));
        }
        DesktopGalleryProvider::Options options;
        // A fixed clock on the same day as the newest file makes the first header carry the title
        // checked below.
        options.now = [] { return QDateTime(QDate(2024, 6, 14), QTime(23, 30)); };
        DesktopGalleryProvider provider(options, nullptr);
        TimelineRowsModel model(&provider);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A model built on the provider has no rows until the gallery loads.
        QCOMPARE(model.rowCount(), 0);
        runTask(provider.loadGallery(root));

        // Recomputed on every call, so it follows the provider's current groups and column count
        // after paging and zooming.
        auto expectedRows = [&] { return timelineRows(provider.groups(), provider.gridColumns()).size(); };
        QCOMPARE(model.rowCount(), expectedRows());
        QCOMPARE(model.data(model.index(0), TimelineRowsModel::TitleRole).toString(), QString::fromUtf8("Hôm nay"));
        QCOMPARE(model.sectionFirstRows().size(), provider.monthSections().size());
        QCOMPARE(model.firstRowOfSection(1), model.firstRowOfGroup(provider.monthSections()[1].startGroupIndex));

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Paging must patch the rows, not reset the model.
        provider.loadMore();
        QCOMPARE(model.rowCount(), expectedRows());
        QCOMPARE(reset.count(), 0);
        provider.zoomInGrid();
        QCOMPARE(model.gridColumns(), 4);
        QCOMPARE(model.rowCount(), expectedRows());
        QCOMPARE(reset.count(), 1);
        // The query is expected to leave one day with one file, which makes a header and one grid
        // row.
        provider.setSearchQuery(QStringLiteral("499"));
        QCOMPARE(model.rowCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestTimelineRowsModel)
#include "tst_TimelineRowsModel.moc"
