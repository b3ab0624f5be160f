#include "state/GalleryGrouping.h"
#include "state/GalleryIndex.h"
#include "state/GalleryRules.h"

#include <QTest>

#include <ctime>
#include <numeric>

using namespace nv;

namespace {

// Runs a test in a time zone with daylight-saving changes and puts the process's zone back afterwards.
class ScopedTimeZone
{
public:
    // Saves the previous TZ value and whether it existed, before overwriting it. tzset makes the C
    // library reread the zone, so local-time conversions use it right away.
    explicit ScopedTimeZone(const char *zone)
        : m_saved(qgetenv("TZ"))
        , m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Puts back the old value, or removes TZ if it was unset, then calls tzset again so later
    // tests see the original zone.
    ~ScopedTimeZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

// Every record shares the library root "/lib", and its path is built from device, folder and file
// name. Size defaults to 100 bytes.
RawScannedItem record(const QString &device, const QString &folder, const QString &fileName, qint64 ms,
                      qint64 size = 100)
{
    return {QStringLiteral("/lib/%1/%2/%3").arg(device, folder, fileName), fileName, ms, size, folder, device,
            QStringLiteral("/lib"), false};
}

// The ISO text has no offset, so it is read as local time. This depends on the current TZ and must
// run inside a ScopedTimeZone to get Berlin times.
qint64 localMs(const char *isoLocal) { return QDateTime::fromString(QString::fromLatin1(isoLocal), Qt::ISODate).toMSecsSinceEpoch(); }

// Expected strings contain Vietnamese diacritics, so they are decoded as UTF-8.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

class TestGalleryRules : public QObject
{
    Q_OBJECT
private slots:
    // Today and yesterday get a special title, with a subtitle of weekday, day, month and year.
    // Any other day, including future ones and the same date in another year, gets "weekday, day
    // thg month" and a year-only subtitle. Days are never zero-padded.
    void dayLabelsForFixedToday_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        const QDate june14(2024, 6, 14);
        QTest::newRow("today") << june14 << june14 << u("Hôm nay") << u("Thứ Sáu \u2022 14 thg 6, 2024");
        QTest::newRow("yesterday") << QDate(2024, 6, 13) << june14 << u("Hôm qua") << u("Thứ Năm \u2022 13 thg 6, 2024");
        QTest::newRow("two days ago") << QDate(2024, 6, 12) << june14 << u("Thứ Tư, 12 thg 6") << u("Năm 2024");
        QTest::newRow("monday") << QDate(2024, 6, 10) << june14 << u("Thứ Hai, 10 thg 6") << u("Năm 2024");
        QTest::newRow("unpadded tuesday") << QDate(2024, 3, 5) << june14 << u("Thứ Ba, 5 thg 3") << u("Năm 2024");
        QTest::newRow("future saturday") << QDate(2024, 6, 15) << june14 << u("Thứ Bảy, 15 thg 6") << u("Năm 2024");
        QTest::newRow("sunday") << QDate(2024, 6, 16) << june14 << u("Chủ Nhật, 16 thg 6") << u("Năm 2024");
        // Yesterday is found across a year boundary, so the comparison works on whole dates, not
        // on day-of-year.
        QTest::newRow("yesterday across new year") << QDate(2023, 12, 31) << QDate(2024, 1, 1) << u("Hôm qua")
                                                   << u("Chủ Nhật \u2022 31 thg 12, 2023");
        QTest::newRow("same day other year") << QDate(2023, 6, 14) << june14 << u("Thứ Tư, 14 thg 6") << u("Năm 2023");
    }
    void dayLabelsForFixedToday()
    {
        QFETCH(QDate, day);
        QFETCH(QDate, today);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QCOMPARE(dayLabels(day, today), (DayLabels{title, subtitle}));
    }

    // Local instants near midnight and around the daylight-saving changes, through indexing and grouping.
    void dayGroupOfLocalInstant_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        const QDate june14(2024, 6, 14);
        QTest::newRow("just after midnight") << june14 << "2024-06-14T00:00:01" << u("Hôm nay") << u("Thứ Sáu \u2022 14 thg 6, 2024");
        QTest::newRow("last second of yesterday") << june14 << "2024-06-13T23:59:59" << u("Hôm qua") << u("Thứ Năm \u2022 13 thg 6, 2024");
        QTest::newRow("yesterday's midnight") << june14 << "2024-06-13T00:00:00" << u("Hôm qua") << u("Thứ Năm \u2022 13 thg 6, 2024");
        QTest::newRow("last second two days ago") << june14 << "2024-06-12T23:59:59" << u("Thứ Tư, 12 thg 6") << u("Năm 2024");
        // Berlin skips from 02:00 to 03:00 on 31 March. The day before 1 April is still found as
        // yesterday despite that day being 23 hours long.
        QTest::newRow("day after spring forward") << QDate(2024, 4, 1) << "2024-03-31T12:00:00" << u("Hôm qua") << u("Chủ Nhật \u2022 31 thg 3, 2024");
        QTest::newRow("after the skipped hour") << QDate(2024, 3, 31) << "2024-03-31T03:30:00" << u("Hôm nay") << u("Chủ Nhật \u2022 31 thg 3, 2024");
        QTest::newRow("evening before spring forward") << QDate(2024, 4, 1) << "2024-03-30T23:30:00" << u("Thứ Bảy, 30 thg 3") << u("Năm 2024");
        QTest::newRow("day after fall back") << QDate(2024, 10, 28) << "2024-10-27T23:30:00" << u("Hôm qua") << u("Chủ Nhật \u2022 27 thg 10, 2024");
        // 02:30 happens twice on 27 October; either instant falls on the same local day.
        QTest::newRow("repeated hour") << QDate(2024, 10, 27) << "2024-10-27T02:30:00" << u("Hôm nay") << u("Chủ Nhật \u2022 27 thg 10, 2024");
    }
    void dayGroupOfLocalInstant()
    {
        QFETCH(QDate, today);
        QFETCH(QString, when);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        ScopedTimeZone berlin("Europe/Berlin");
        // 03:00 on 31 March must already be summer time, 7200 seconds ahead of UTC, which proves
        // the Berlin zone is active.
        QCOMPARE(QDateTime(QDate(2024, 3, 31), QTime(3, 0)).offsetFromUtc(), 7200); // the zone took effect

        const GalleryIndex index = GalleryIndex::build({record("Pixel", "Camera", "a.jpg", localMs(when.toLatin1().constData()))});
        // Empty filter, 400-item window, newest first, and a fixed today, so the labels do not
        // depend on the real date.
        const GroupedWindow grouped = groupWindow(index, index.filter({}), 400, false, today);
        QCOMPARE(grouped.groups.size(), 1);
        QCOMPARE(grouped.groups[0].title, title);
        QCOMPARE(grouped.groups[0].subtitle, subtitle);
    }

    // The index's fast day numbers must agree with QDateTime's local dates, also across the changes.
    void localDayNumbersAgreeWithLocalTime()
    {
        ScopedTimeZone berlin("Europe/Berlin");
        // One hour in milliseconds.
        const qint64 hour = 3600 * 1000;
        // The UTC instants at which Berlin changes its clocks in spring and autumn.
        const qint64 springForward = QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 fallBack = QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        // Zero and small negative values check that instants before 1970 go to the previous day
        // rather than rounding toward zero. The last pair are one millisecond apart.
        QList<qint64> instants{0, -1, -999, -1000, -86400LL * 1000 - 1, 1718323199999, 1718323200000};
        // Every hour from 26 before to 26 after each change, plus the millisecond before each, so
        // each hour boundary on both sides is checked.
        for (qint64 step = -26; step <= 26; ++step) {
            instants.append(springForward + step * hour - 1);
            instants.append(springForward + step * hour);
            instants.append(fallBack + step * hour - 1);
            instants.append(fallBack + step * hour);
        }
        for (const qint64 ms : instants)
            QCOMPARE(localDayNumber(ms), QDateTime::fromMSecsSinceEpoch(ms).date().toJulianDay());
    }

    void dayGroupsSplitAtLocalMidnight()
    {
        ScopedTimeZone berlin("Europe/Berlin");
        // 23:30 and 00:30 local are one hour apart but on two days, on the night the clocks go forward too.
        const GalleryIndex index = GalleryIndex::build({
            record("Pixel", "Camera", "c.jpg", localMs("2024-03-31T00:30:00")),
            record("Pixel", "Camera", "b.jpg", localMs("2024-03-30T23:30:00")),
            record("Pixel", "Camera", "a.jpg", localMs("2024-03-30T00:00:00")),
        });
        // Newest first, so the 31 March group with c.jpg comes first, and b.jpg and a.jpg share 30
        // March.
        const GroupedWindow grouped = groupWindow(index, index.filter({}), 400, false, QDate(2024, 6, 14));
        QCOMPARE(grouped.groups.size(), 2);
        QCOMPARE(grouped.groups[0].date, QDate(2024, 3, 31));
        QCOMPARE(grouped.groups[0].items.size(), 1);
        QCOMPARE(grouped.groups[1].items.size(), 2);
    }

    void textRules()
    {
        QCOMPARE(monthSectionLabel(2024, 3), u("Tháng 3, 2024"));
        QCOMPARE(monthSectionLabel(2023, 12), u("Tháng 12, 2023"));
        // Search dates are day/month/year without padding.
        QCOMPARE(searchDateText(QDate(2024, 3, 5)), QStringLiteral("5/3/2024"));
        QCOMPARE(searchDateText(QDate(2023, 12, 14)), QStringLiteral("14/12/2023"));
        // Surrounding whitespace, including tabs, is trimmed and letters are lower-cased.
        QCOMPARE(normalizedSearch(QStringLiteral("  IMG 5 \t")), QStringLiteral("img 5"));
        // Weekday 0 has no name and gives an empty string.
        QCOMPARE(weekdayName(0), QString());
    }

    // Both separators are understood. A root keeps its trailing separator, and a bare name has no
    // parent.
    void pathRules_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("parent");
        QTest::newRow("posix") << "/b/Pixel/Camera/a.jpg" << "/b/Pixel/Camera";
        QTest::newRow("posix root") << "/a.jpg" << "/";
        QTest::newRow("windows") << "D:\\Backup\\Pixel\\a.jpg" << "D:\\Backup\\Pixel";
        QTest::newRow("windows drive root") << "D:\\a.jpg" << "D:\\";
        QTest::newRow("bare name") << "a.jpg" << "";
    }
    void pathRules()
    {
        QFETCH(QString, file);
        QFETCH(QString, parent);
        QCOMPARE(parentFolderPath(file), parent);
    }

    // The label's " / " parts become path segments with the style's separator. A trailing slash on
    // the base does not produce a doubled separator.
    void receivedFileFromLabel()
    {
        const QString label = QStringLiteral("Pixel 7 / Camera / IMG 1.jpg");
        QCOMPARE(receivedFilePath(PathStyle::Windows, QStringLiteral("D:\\Norvale Backup"), label),
                 QStringLiteral("D:\\Norvale Backup\\Pixel 7\\Camera\\IMG 1.jpg"));
        QCOMPARE(receivedFilePath(PathStyle::Posix, QStringLiteral("/home/u/Norvale Backup/"), label),
                 QStringLiteral("/home/u/Norvale Backup/Pixel 7/Camera/IMG 1.jpg"));
    }

    // Every row is checked against one item: device "Samsung Galaxy", folder Camera, IMG_0001.JPG,
    // taken 5 March 2024.
    void filterRule_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("mediaType");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("passes");
        const QString all = allFilterLabel();
        QTest::newRow("no filter") << all << all << "all" << "" << true;
        QTest::newRow("device ignores case") << "samsung GALAXY" << all << "all" << "" << true;
        QTest::newRow("other device") << "Pixel" << all << "all" << "" << false;
        // Device and folder must match the whole name, ignoring case. "Sam" is only a prefix and
        // fails.
        QTest::newRow("device is whole name") << "Sam" << all << "all" << "" << false;
        // A lower-cased form of the all label is not taken as "all"; it is looked up as a device
        // and fails.
        QTest::newRow("lower-case all is a device name") << u("tất cả") << all << "all" << "" << false;
        QTest::newRow("folder ignores case") << all << "CAMERA" << "all" << "" << true;
        QTest::newRow("other folder") << all << "Screenshots" << "all" << "" << false;
        QTest::newRow("images") << all << all << "image" << "" << true;
        QTest::newRow("videos") << all << all << "video" << "" << false;
        // An unrecognised media type filters nothing out.
        QTest::newRow("unknown type means all") << all << all << "gif" << "" << true;
        // Search text is trimmed and compared without case against the file name, device, folder
        // and the unpadded date text.
        QTest::newRow("file name, spaces and case") << all << all << "all" << "  img_0001 " << true;
        QTest::newRow("device text") << all << all << "all" << "galaxy" << true;
        QTest::newRow("folder text") << all << all << "all" << "amer" << true;
        QTest::newRow("date text") << all << all << "all" << "5/3/2024" << true;
        QTest::newRow("part of date text") << all << all << "all" << "3/2024" << true;
        // The date text is "5/3/2024", so zero-padded parts do not match.
        QTest::newRow("padded date finds nothing") << all << all << "all" << "05/03" << false;
        QTest::newRow("nothing matches") << all << all << "all" << "beach" << false;
        // The search matches, but the device filter already excluded the item, so it fails.
        QTest::newRow("search after other filters") << "Pixel" << all << "all" << "img" << false;
    }
    void filterRule()
    {
        QFETCH(QString, device);
        QFETCH(QString, folder);
        QFETCH(QString, mediaType);
        QFETCH(QString, search);
        QFETCH(bool, passes);
        const DesktopPhotoItem item = DesktopPhotoItem::fromScanned(
            record(QStringLiteral("Samsung Galaxy"), QStringLiteral("Camera"), QStringLiteral("IMG_0001.JPG"),
                   QDateTime(QDate(2024, 3, 5), QTime(10, 0)).toMSecsSinceEpoch()));
        QCOMPARE(passesFilter(item, {device, folder, mediaType, search}), passes);
    }

    // The index answers from precomputed keys; it must agree with the rule item by item.
    void indexFilterAgreesWithRule_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("mediaType");
        QTest::addColumn<QString>("search");
        const QString all = allFilterLabel();
        QTest::newRow("all") << all << all << "all" << "";
        QTest::newRow("device case") << "pixel 7" << all << "all" << "";
        QTest::newRow("folder over devices") << all << "camera" << "all" << "";
        QTest::newRow("videos of a device") << "Samsung" << all << "video" << "";
        QTest::newRow("images in folder") << all << "Camera" << "image" << "";
        QTest::newRow("search name") << all << all << "all" << "MP4";
        QTest::newRow("search date") << all << all << "all" << "1/1/2024";
        QTest::newRow("search device words") << all << all << "all" << "pixel";
        QTest::newRow("search folder words") << all << all << "all" << "shot";
        QTest::newRow("search everything") << all << all << "all" << "/";
        QTest::newRow("combined") << "samsung" << "camera" << "image" << "2024";
        QTest::newRow("unknown device") << u("thiết bị") << all << "all" << "";
    }
    void indexFilterAgreesWithRule()
    {
        QFETCH(QString, device);
        QFETCH(QString, folder);
        QFETCH(QString, mediaType);
        QFETCH(QString, search);
        // 48 records cycle through 4 devices, 3 folders and 4 names, each 5 hours older than the
        // one before. The index prefix keeps every file name unique. Devices and folders include
        // pairs that differ only in case.
        QList<RawScannedItem> records;
        const QStringList devices{QStringLiteral("Pixel 7"), QStringLiteral("Samsung"), QStringLiteral("samsung"), u("Thiết bị")};
        const QStringList folders{QStringLiteral("Camera"), QStringLiteral("Screenshots"), QStringLiteral("camera")};
        const QStringList names{QStringLiteral("IMG_1.jpg"), QStringLiteral("clip.MP4"), QStringLiteral("shot.png"), QStringLiteral("x.mov")};
        qint64 ms = QDateTime(QDate(2024, 1, 12), QTime(9, 0)).toMSecsSinceEpoch();
        for (int i = 0; i < 48; ++i, ms -= 5 * 3600 * 1000)
            records.append(record(devices[i % 4], folders[i % 3], QString::number(i) + names[i % 4], ms));
        const GalleryIndex index = GalleryIndex::build(records);
        const GalleryFilter filter{device, folder, mediaType, search};
        QList<int> expected;
        for (int i = 0; i < int(index.items().size()); ++i) {
            if (passesFilter(index.items()[i], filter))
                expected.append(i);
        }
        // A non-empty expectation keeps each row from passing by matching nothing on both sides.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(index.filter(filter), expected);
        // Filtering within the full list of positions 0 to size - 1 must give the same result as
        // filtering the whole index.
        QList<int> everything(index.size());
        std::iota(everything.begin(), everything.end(), 0);
        QCOMPARE(index.filterWithin(filter, everything), expected);
    }

    void indexNameSetsCountsAndAlbums()
    {
        const qint64 t = QDateTime(QDate(2024, 6, 1), QTime(12, 0)).toMSecsSinceEpoch();
        const GalleryIndex index = GalleryIndex::build({
            record("Samsung", "Camera", "a.jpg", t, 10),
            record(u("Thiết bị"), "Camera", "b.jpg", t - 1, 20),
            record("Pixel", "Camera", "c.jpg", t - 2, 30),
            record("Samsung", "Screenshots", "d.png", t - 3, 40),
            record("Pixel", "Camera", "e.jpg", t - 4, 50),
            record("Pixel", "Camera", "f.jpg", t - 5, 60),
        });
        // The name lists start with the all label and follow first appearance. "Thiết bị" is
        // absent from the device names, though it is counted below.
        QCOMPARE(index.deviceNames(), (QStringList{allFilterLabel(), "Samsung", "Pixel"}));
        QCOMPARE(index.folderNames(), (QStringList{allFilterLabel(), "Camera", "Screenshots"}));
        // Counts keep first-appearance order rather than sorting by size.
        QCOMPARE(index.deviceCounts(), (NameCounts{{"Samsung", 2}, {u("Thiết bị"), 1}, {"Pixel", 3}}));
        QCOMPARE(index.folderCounts(), (NameCounts{{"Camera", 5}, {"Screenshots", 1}}));

        // One album per device and folder, most items first; the cover is the newest file.
        const QList<DesktopAlbumFolder> albums = index.albums();
        // The four device and folder pairs are Pixel/Camera with 3, and Samsung/Camera, Thiết
        // bị/Camera and Samsung/Screenshots with 1 each.
        QCOMPARE(albums.size(), 4);
        QCOMPARE(albums[0].device, QStringLiteral("Pixel"));
        QCOMPARE(albums[0].itemCount, 3);
        // 30 + 50 + 60 = 140 bytes. c.jpg is the cover because it is Pixel's newest file, at t -
        // 2.
        QCOMPARE(albums[0].totalBytes, 140);
        QCOMPARE(albums[0].coverItem.fileName, QStringLiteral("c.jpg"));
        // The album path is the folder holding the files.
        QCOMPARE(albums[0].path, QStringLiteral("/lib/Pixel/Camera"));
        QCOMPARE(albums[1].device, QStringLiteral("Samsung")); // ties keep the order of first appearance
        QCOMPARE(albums[1].name, QStringLiteral("Camera"));
        QCOMPARE(albums[2].device, u("Thiết bị"));
        QCOMPARE(albums[3].name, QStringLiteral("Screenshots"));
    }

    void windowIsTakenBeforeSorting_data()
    {
        QTest::addColumn<bool>("oldestFirst");
        QTest::newRow("newest first") << false;
        QTest::newRow("oldest first") << true;
    }
    void windowIsTakenBeforeSorting()
    {
        QFETCH(bool, oldestFirst);
        QList<RawScannedItem> records;
        const qint64 newest = QDateTime(QDate(2024, 6, 14), QTime(23, 0)).toMSecsSinceEpoch();
        // 1000 files, one hour apart and going back in time from the newest.
        for (int i = 0; i < 1000; ++i)
            records.append(record("Pixel", "Camera", QStringLiteral("%1.jpg").arg(i), newest - qint64(i) * 3600 * 1000));
        const GalleryIndex index = GalleryIndex::build(records);
        const GroupedWindow grouped = groupWindow(index, index.filter({}), 400, oldestFirst, QDate(2024, 6, 14));

        QList<qint64> shown;
        for (const DesktopGalleryGroup &group : grouped.groups) {
            for (const DesktopPhotoItem &item : group.items)
                shown.append(item.modifiedMs);
        }
        QCOMPARE(shown.size(), 400);
        // In both orders, the window is the 400 newest files. Oldest first only reverses them
        // inside the window, so the oldest shown is 399 hours before the newest, never file 999.
        const qint64 oldestShown = newest - 399LL * 3600 * 1000;
        QCOMPARE(shown.first(), oldestFirst ? oldestShown : newest);
        QCOMPARE(shown.last(), oldestFirst ? newest : oldestShown);
        QVERIFY(std::is_sorted(shown.begin(), shown.end(), [&](qint64 a, qint64 b) { return oldestFirst ? a < b : a > b; }));
        // Group dates must be strictly ordered in the same direction, with no date split over two
        // groups.
        for (qsizetype g = 1; g < grouped.groups.size(); ++g)
            QVERIFY(oldestFirst ? grouped.groups[g - 1].date < grouped.groups[g].date
                                : grouped.groups[g - 1].date > grouped.groups[g].date);
    }

    void groupDeviceCountsInOrderOfAppearance()
    {
        const qint64 t = QDateTime(QDate(2024, 6, 1), QTime(20, 0)).toMSecsSinceEpoch();
        const GalleryIndex index = GalleryIndex::build({
            record("Pixel", "Camera", "a.jpg", t),
            record("Samsung", "Camera", "b.jpg", t - 1000),
            record("Pixel", "Camera", "c.jpg", t - 2000),
        });
        // Oldest first puts c.jpg first. Device counts then follow that order: Pixel, Samsung.
        const GroupedWindow grouped = groupWindow(index, index.filter({}), 400, true, QDate(2024, 6, 14));
        QCOMPARE(grouped.groups.size(), 1);
        QCOMPARE(grouped.groups[0].items.first().fileName, QStringLiteral("c.jpg"));
        QCOMPARE(grouped.groups[0].deviceCounts, (NameCounts{{"Pixel", 2}, {"Samsung", 1}}));
    }

    void monthSectionsOverGroups_data()
    {
        QTest::addColumn<QList<QDate>>("days");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<int>>("starts");
        QTest::addColumn<QList<int>>("counts");
        // Group sizes 1 to 9. March covers groups 0–1 (1+2=3), February group 2 (3), January
        // groups 3–7 (4+5+6+7+8=30), and December group 8 (9).
        QTest::newRow("a month over groups 3 to 7")
            << QList<QDate>{{2024, 3, 5}, {2024, 3, 1}, {2024, 2, 20}, {2024, 1, 31}, {2024, 1, 30}, {2024, 1, 29},
                            {2024, 1, 10}, {2024, 1, 1}, {2023, 12, 31}}
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}
            << QStringList{u("Tháng 3, 2024"), u("Tháng 2, 2024"), u("Tháng 1, 2024"), u("Tháng 12, 2023")}
            << QList<int>{0, 2, 3, 8} << QList<int>{3, 3, 30, 9};
        // Sections follow the groups' order, so oldest-first input gives December before January.
        QTest::newRow("oldest first") << QList<QDate>{{2023, 12, 30}, {2023, 12, 31}, {2024, 1, 1}} << QList<int>{2, 2, 5}
                                      << QStringList{u("Tháng 12, 2023"), u("Tháng 1, 2024")} << QList<int>{0, 2}
                                      << QList<int>{4, 5};
        // Months are split by year as well, so May 2024 and May 2023 are two sections.
        QTest::newRow("same month another year") << QList<QDate>{{2024, 5, 1}, {2023, 5, 1}} << QList<int>{1, 1}
                                                 << QStringList{u("Tháng 5, 2024"), u("Tháng 5, 2023")}
                                                 << QList<int>{0, 1} << QList<int>{1, 1};
        QTest::newRow("no groups") << QList<QDate>{} << QList<int>{} << QStringList{} << QList<int>{} << QList<int>{};
    }
    void monthSectionsOverGroups()
    {
        QFETCH(QList<QDate>, days);
        QFETCH(QList<int>, sizes);
        QFETCH(QStringList, labels);
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, counts);
        QList<DesktopGalleryGroup> groups;
        // Sections only need each group's date and item count, so default items are enough.
        for (qsizetype g = 0; g < days.size(); ++g) {
            DesktopGalleryGroup group;
            group.date = days[g];
            group.items.resize(sizes[g]);
            groups.append(group);
        }
        const QList<DesktopMonthSection> sections = monthSections(groups);
        QCOMPARE(sections.size(), labels.size());
        for (qsizetype s = 0; s < sections.size(); ++s) {
            QCOMPARE(sections[s].label, labels[s]);
            QCOMPARE(sections[s].startGroupIndex, starts[s]);
            QCOMPARE(sections[s].itemCount, counts[s]);
        }
    }
};

QTEST_GUILESS_MAIN(TestGalleryRules)
#include "tst_GalleryRules.moc"
