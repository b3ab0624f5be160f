/*
 * Tests finding the JPEG preview embedded in a camera JPEG, both from bytes in memory and from a
 * file on disk, and the content type chosen for thumbnail bytes. The JpegFixtures helpers build
 * real camera files with a given preview, padding comments and total size. Each extract row goes
 * through both entry points, and the two results must agree. The file path is therefore held to
 * the same limits: a minimum file size, a minimum preview length, a 64 KiB search window and a
 * leading start-of-image marker.
 */
#include "services/server/ExifThumbnail.h"

#include "JpegFixtures.h"
#include "support/TestSandbox.h"

#include <QImageReader>
#include <QTest>

using namespace nv;
using namespace nv::test;

namespace {

// A camera JPEG whose total size is exactly `totalLength`, grown with a comment before the EXIF segment.
QByteArray smallCameraJpeg(const QByteArray &preview, int totalLength)
{
    // The same file is built once without padding only to learn its size. The gap to totalLength
    // becomes the comment, so a 4096 target adds 4096 minus the bare size.
    const QByteArray bare = cameraJpeg(preview, 16, 16);
    return cameraJpeg(preview, 16, 16, nullptr, commentSegment(totalLength - int(bare.size())));
}

QImage decode(const QByteArray &bytes)
{
    return QImage::fromData(bytes);
}

} // namespace

class TestExifThumbnail : public QObject
{
    Q_OBJECT
private slots:
    void fixturesAreRealJpegs()
    {
        const QByteArray preview = cameraPreview();
        // Checks the fixtures before the extract rows rely on them. The preview must have a
        // realistic size and sit a few hundred bytes in, and the full camera file must exceed 64
        // KiB so the window rows mean something. Both files must decode at their stated sizes.
        QVERIFY2(preview.size() > 2500 && preview.size() < 12000, qPrintable(QString::number(preview.size())));
        qsizetype offset = -1;
        const QByteArray camera = cameraJpeg(preview, 1200, 900, &offset);
        QVERIFY2(offset > 200 && offset < 1000, qPrintable(QString::number(offset)));
        QVERIFY(camera.size() > 65536);
        QCOMPARE(decode(camera).size(), QSize(1200, 900));
        QCOMPARE(decode(preview).size(), QSize(160, 120));
    }

    void extract_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected"); // empty: nothing is found

        const QByteArray preview = cameraPreview();
        const QByteArray tooShort = paddedJpeg(jpegOf(16, 16), 1202); // its end marker is 1200 bytes after its start
        const QByteArray justLongEnough = paddedJpeg(jpegOf(16, 16), 1500);
        // An end-of-image pair inside a comment 500 bytes in must be passed over.
        const QByteArray earlyEndPair = withSegmentsAfterSoi(
            preview, segment(0xFE, QByteArray(500, 'c') + QByteArray("\xFF\xD9", 2) + QByteArray(100, 'c')));
        const QByteArray camera = cameraJpeg(preview, 1200, 900);
        QByteArray notJpeg = camera;
        // Overwriting the first byte breaks the leading start-of-image marker and leaves the rest
        // of the file intact.
        notJpeg[0] = char(0x89);

        QTest::newRow("camera preview a few hundred bytes in") << camera << preview;
        // A preview whose end marker lies 1200 bytes after its start is refused, while the
        // 1500-byte one below is returned, so the minimum preview length falls between the two.
        QTest::newRow("preview ending 1200 bytes after its start") << cameraJpeg(tooShort, 640, 480) << QByteArray();
        QTest::newRow("preview of exactly 1500 bytes") << cameraJpeg(justLongEnough, 640, 480) << justLongEnough;
        QTest::newRow("end pair within the first 1024 bytes is skipped") << cameraJpeg(earlyEndPair, 640, 480) << earlyEndPair;
        // A 4095-byte file gives nothing and a 4096-byte file with the same preview gives it back,
        // so files under 4096 bytes are not searched.
        QTest::newRow("file of 4095 bytes") << smallCameraJpeg(justLongEnough, 4095) << QByteArray();
        QTest::newRow("file of 4096 bytes") << smallCameraJpeg(justLongEnough, 4096) << justLongEnough;
        // Comments of 65000 and 2000 bytes push the whole preview past the first 64 KiB, where it
        // is not looked for.
        QTest::newRow("preview beyond 64 KiB")
            << cameraJpeg(preview, 640, 480, nullptr, commentSegment(65000) + commentSegment(2000)) << QByteArray();
        // The comment length puts the preview's start before the 65536-byte mark and its end past
        // it, and a preview cut by the window is not returned.
        QTest::newRow("preview crossing 64 KiB")
            << cameraJpeg(preview, 640, 480, nullptr, commentSegment(65536 - 400 - preview.size() / 2)) << QByteArray();
        QTest::newRow("no embedded preview") << jpegOf(1200, 900) << QByteArray();
        QTest::newRow("no start-of-image marker first") << notJpeg << QByteArray();
    }
    void extract()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);

        // The length passed is the full file size, the same amount the file path has available.
        const std::optional<QByteArray> fromBytes = extractEmbeddedThumbnail(file, file.size());
        QCOMPARE(fromBytes.has_value(), !expected.isEmpty());
        if (fromBytes)
            QCOMPARE(*fromBytes, expected);

        TestSandbox sandbox;
        const QString path = sandbox.path(QStringLiteral("photo.jpg"));
        QVERIFY(writeFile(path, file));
        // The file path must give exactly the byte result, including nothing.
        QCOMPARE(extractEmbeddedThumbnailFromFile(path), fromBytes);
    }

    void missingFileGivesNothing()
    {
        TestSandbox sandbox;
        QVERIFY(!extractEmbeddedThumbnailFromFile(sandbox.path(QStringLiteral("absent.jpg"))));
    }

    void contentType_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("png") << encodeImage(patternImage(8, 8), "PNG") << QByteArray("image/png");
        QTest::newRow("jpeg") << jpegOf(8, 8) << QByteArray("image/jpeg");
        // Only the first two bytes decide. 0x89 0x50 means PNG, and anything shorter or different,
        // even empty, falls back to JPEG.
        QTest::newRow("two bytes only") << QByteArray("\x89\x50", 2) << QByteArray("image/png");
        QTest::newRow("one byte") << QByteArray("\x89", 1) << QByteArray("image/jpeg");
        QTest::newRow("empty") << QByteArray() << QByteArray("image/jpeg");
    }
    void contentType()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QCOMPARE(thumbnailContentType(bytes), expected);
    }
};

QTEST_GUILESS_MAIN(TestExifThumbnail)
#include "tst_ExifThumbnail.moc"
