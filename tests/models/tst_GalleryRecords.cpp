/*
 * Checks how gallery records derive display values from plain fields. DesktopPhotoItem maps its
 * device name and isCustom flag to an icon name and an accent colour, and maps its file name to a
 * video flag; fromScanned copies a RawScannedItem into it. DesktopAlbumFolder maps the same two
 * fields to a colour and maps its name to a folder icon. Row pairs show which match wins when two
 * could apply. Matching ignores case and also accepts Vietnamese words.
 */
#include "models/DesktopAlbumFolder.h"
#include "models/DesktopPhotoItem.h"
#include "models/MediaKeywords.h"

#include <QTest>

using namespace nv;

class TestGalleryRecords : public QObject
{
    Q_OBJECT
private slots:
    void deviceIcon_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("isCustom");
        QTest::addColumn<QString>("icon");
        // isCustom forces "computer" ahead of any phone keyword, and matching ignores case, as the
        // mixed-case laptop row shows. A name that matches no keyword falls back to
        // "phone_android".
        QTest::newRow("pc") << "PC" << false << "computer";
        QTest::newRow("laptop any case") << "LapTop Minh" << false << "computer";
        QTest::newRow("desktop") << "Office Desktop" << false << "computer";
        QTest::newRow("vietnamese computer") << QString::fromUtf8("Máy Tính Bàn") << false << "computer";
        QTest::newRow("custom wins over phone words") << "iPhone 15" << true << "computer";
        QTest::newRow("iphone") << "iPhone 15" << false << "phone_iphone";
        // This tablet name gets the phone icon, not the tablet one.
        QTest::newRow("ipad") << "iPad Air" << false << "phone_iphone";
        QTest::newRow("tablet") << "Lenovo Tablet" << false << "tablet_android";
        // The short keyword "tab" also counts as a tablet.
        QTest::newRow("tab") << "Galaxy Tab S9" << false << "tablet_android";
        QTest::newRow("android fallback") << "Pixel 7" << false << "phone_android";
        QTest::newRow("unknown device") << QString::fromUtf8("Thiết bị") << false << "phone_android";
    }
    void deviceIcon()
    {
        QFETCH(QString, device);
        QFETCH(bool, isCustom);
        QFETCH(QString, icon);
        DesktopPhotoItem item;
        item.device = device;
        item.isCustom = isCustom;
        QCOMPARE(item.deviceIcon(), icon);
    }

    // Item accent and album colour share rows except the indigo one.
    void deviceColours_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("isCustom");
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QString>("album");
        QTest::newRow("iphone") << "iPhone 15" << false << "#A855F7" << "#A855F7";
        QTest::newRow("apple") << "Apple Watch" << false << "#A855F7" << "#A855F7";
        QTest::newRow("ios") << "My iOS thing" << false << "#A855F7" << "#A855F7";
        QTest::newRow("samsung") << "Samsung Galaxy S23" << false << "#38BDF8" << "#38BDF8";
        QTest::newRow("redmi") << "Redmi Note 12" << false << "#F97316" << "#F97316";
        QTest::newRow("poco") << "POCO F5" << false << "#F97316" << "#F97316";
        QTest::newRow("pixel") << "Pixel 7" << false << "#10B981" << "#10B981";
        QTest::newRow("google") << "Google phone" << false << "#10B981" << "#10B981";
        QTest::newRow("pc") << "PC" << false << "#6366F1" << "#6366F1";
        // Item accents treat laptop and desktop names as computers, while album colours treat only
        // the Vietnamese phrase as one. Each side otherwise drops to the shared fallback colour.
        QTest::newRow("laptop only for items") << "Laptop" << false << "#6366F1" << "#38BDF8";
        QTest::newRow("desktop only for items") << "Desktop" << false << "#6366F1" << "#38BDF8";
        QTest::newRow("may tinh only for albums") << QString::fromUtf8("Máy tính") << false << "#38BDF8" << "#6366F1";
        QTest::newRow("custom") << "Oppo" << true << "#6366F1" << "#6366F1";
        // Brand keywords are checked before isCustom, so a custom record named after a brand keeps
        // the brand colour on both sides.
        QTest::newRow("brand row before custom") << "iPhone" << true << "#A855F7" << "#A855F7";
        // A non-custom name that matches no keyword gets the same fallback colour on both sides.
        QTest::newRow("fallback") << "Oppo" << false << "#38BDF8" << "#38BDF8";
    }
    void deviceColours()
    {
        QFETCH(QString, device);
        QFETCH(bool, isCustom);
        QFETCH(QString, accent);
        QFETCH(QString, album);
        DesktopPhotoItem item;
        item.device = device;
        item.isCustom = isCustom;
        QCOMPARE(item.deviceAccentColor(), accent);
        DesktopAlbumFolder folder;
        folder.device = device;
        folder.isCustom = isCustom;
        QCOMPARE(folder.deviceColor(), album);
    }

    void folderIcon_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isCustom");
        QTest::addColumn<QString>("icon");
        // When a name holds both a camera word and a video word, the camera icon wins.
        QTest::newRow("camera") << "Camera" << false << "camera_alt";
        QTest::newRow("dcim") << "DCIM" << false << "camera_alt";
        QTest::newRow("camera before video") << "Camera Videos" << false << "camera_alt";
        QTest::newRow("screenshot") << "Screenshots" << false << "screenshot_monitor";
        QTest::newRow("chup man hinh") << QString::fromUtf8("Ảnh chụp màn hình") << false << "screenshot_monitor";
        // isCustom only changes the fallback icon, so a matching keyword still wins here.
        QTest::newRow("download custom") << "Downloads" << true << "download";
        QTest::newRow("tai xuong") << QString::fromUtf8("Tải xuống") << false << "download";
        QTest::newRow("video") << "Videos" << false << "videocam";
        QTest::newRow("quay phim") << "Quay phim" << false << "videocam";
        QTest::newRow("zalo") << "Zalo" << false << "chat_bubble";
        QTest::newRow("messenger") << "Messenger" << false << "forum";
        QTest::newRow("facebook") << "Facebook" << false << "forum";
        QTest::newRow("telegram") << "Telegram" << false << "send";
        QTest::newRow("family") << "Family" << false << "family_restroom";
        // An upper-case name with non-ASCII letters still matches, so case folding covers those
        // letters too.
        QTest::newRow("gia dinh upper case") << QString::fromUtf8("GIA ĐÌNH") << false << "family_restroom";
        QTest::newRow("work") << "Work" << false << "work";
        QTest::newRow("cong viec") << QString::fromUtf8("Công việc") << false << "work";
        QTest::newRow("custom fallback") << "Trips" << true << "folder_special";
        QTest::newRow("fallback") << "Trips" << false << "folder";
    }
    void folderIcon()
    {
        QFETCH(QString, name);
        QFETCH(bool, isCustom);
        QFETCH(QString, icon);
        DesktopAlbumFolder folder;
        folder.name = name;
        folder.isCustom = isCustom;
        QCOMPARE(folder.folderIcon(), icon);
    }

    void isVideo_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("video");
        // Only the final extension counts and it is compared without case. A name with no dot is
        // never a video.
        QTest::newRow("mp4 upper") << "CLIP.MP4" << true;
        QTest::newRow("mov") << "a.mov" << true;
        QTest::newRow("mkv") << "a.mkv" << true;
        QTest::newRow("avi") << "a.avi" << true;
        QTest::newRow("jpg") << "a.jpg" << false;
        QTest::newRow("heic") << "a.heic" << false;
        QTest::newRow("only in the middle") << "a.mp4.jpg" << false;
        QTest::newRow("no dot") << "mp4" << false;
    }
    void isVideo()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, video);
        DesktopPhotoItem item;
        item.fileName = fileName;
        QCOMPARE(item.isVideo(), video);
    }

    void itemFromScanRecord()
    {
        // The fields are path, file name, modification time in ms since the epoch, size in bytes,
        // folder, device, root path and a flag. The checks below cover all of them except the
        // flag.
        const RawScannedItem raw{QStringLiteral("/b/Pixel 7/Camera/a.jpg"), QStringLiteral("a.jpg"), 1718323200000, 1536,
                                 QStringLiteral("Camera"), QStringLiteral("Pixel 7"), QStringLiteral("/b"), false};
        const DesktopPhotoItem item = DesktopPhotoItem::fromScanned(raw);
        QCOMPARE(item.file, raw.path);
        QCOMPARE(item.fileName, raw.fileName);
        // The millisecond stamp must survive unchanged and be presented in local time.
        QCOMPARE(item.modified().toMSecsSinceEpoch(), raw.lastModified);
        QCOMPARE(item.modified().timeSpec(), Qt::LocalTime);
        QCOMPARE(item.folder, raw.folder);
        QCOMPARE(item.device, raw.device);
        QCOMPARE(item.rootPath, raw.rootPath);
        QCOMPARE(item.fileSizeFormatted(), QStringLiteral("1.5 KB"));
    }

    void albumSizeText()
    {
        DesktopAlbumFolder album;
        // An empty album shows "0 B". Below, 3 × 2^30 bytes shows "3.0 GB".
        QCOMPARE(album.formattedSize(), QStringLiteral("0 B"));
        album.totalBytes = 3LL * 1024 * 1024 * 1024;
        QCOMPARE(album.formattedSize(), QStringLiteral("3.0 GB"));
    }
};

QTEST_GUILESS_MAIN(TestGalleryRecords)
#include "tst_GalleryRecords.moc"
