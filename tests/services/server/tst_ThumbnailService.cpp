/*
 * Tests the thumbnail service from end to end. Each case writes an image into a camera folder
 * under a fresh sandbox backup root, then asks for a thumbnail by source path and cache id. It
 * checks the status, the bytes, the content type and the cache file kept under that root. A 200
 * result carries either an embedded camera preview, served byte for byte, or a PNG scaled to 260
 * pixels wide with the aspect ratio kept. A 204 result carries no bytes and leaves no cache file.
 * Other cases cover reuse of the cache, cache ids that hold path parts, HEIC input through
 * libheif, and the cap on decodes that run at the same time.
 */
#include "services/server/ThumbnailService.h"

#include "services/server/ExifThumbnail.h"

#include "JpegFixtures.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>

#include <libheif/heif.h>

#include <memory>
#include <vector>

using namespace nv;
using namespace nv::test;

namespace {

// Encodes a HEIC file with libheif; gives the reason when it cannot.
QString writeHeic(const QString &path, const QImage &source)
{
    // RGB888 gives exactly three bytes per pixel with no alpha, which matches the interleaved RGB
    // chroma that the heif image is created with below.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    // Each libheif handle sits in a unique_ptr with its own release function, so every early
    // return frees whatever was made up to that point.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    heif_encoder *rawEncoder = nullptr;
    heif_error error = heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
    // An empty string means success, so each failure returns libheif's own message, which the
    // caller prints when its check fails.
    if (error.code != heif_error_Ok)
        return QString::fromUtf8(error.message);
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, &heif_encoder_release);
    // The HEIC test compares only the thumbnail size, so a lossy encode is enough for the fixture.
    heif_encoder_set_lossy_quality(encoder.get(), 60);

    heif_image *rawImage = nullptr;
    error = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
    if (error.code != heif_error_Ok)
        return QString::fromUtf8(error.message);
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    // The heif plane's stride need not equal QImage's line length, because QImage pads each
    // scanline to four bytes. Rows are therefore copied one by one, width*3 bytes each: 640*3 =
    // 1920 bytes for the 640x480 fixture.
    uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);

    error = heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr);
    if (error.code != heif_error_Ok)
        return QString::fromUtf8(error.message);
    // encodeName gives the path in the local 8-bit form that libheif's C file call takes.
    error = heif_context_write_to_file(context.get(), QFile::encodeName(path).constData());
    return error.code == heif_error_Ok ? QString() : QString::fromUtf8(error.message);
}

} // namespace

class TestThumbnailService : public QObject
{
    Q_OBJECT

    QString backupRoot() const { return m_sandbox->path(QStringLiteral("backup")); }
    // photoPath({}) yields the camera folder itself, ending in a slash; init creates that folder.
    QString photoPath(const QString &name) const { return backupRoot() + QStringLiteral("/Pixel 7/Camera/") + name; }
    // Uses the service's own path function, so the test looks at the exact file the service
    // writes.
    QString cacheFile(const QString &id) const { return ThumbnailService::cacheFilePath(backupRoot(), id); }
    ThumbnailResult request(const QString &path, const QString &id)
    {
        // Hands the coroutine to runTask and returns its finished result, so each test can check
        // the cache file straight after.
        return runTask(m_service->thumbnailFor(path, id, backupRoot()));
    }

    // Both members are rebuilt in init for every test, so no cache file or photo carries over from
    // one case to the next.
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<ThumbnailService> m_service;

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_service = std::make_unique<ThumbnailService>();
        QVERIFY(QDir().mkpath(photoPath({})));
    }
    void cleanup()
    {
        // The service is dropped before the sandbox, so it is gone while the folders and
        // environment it used still exist.
        m_service.reset();
        m_sandbox.reset();
    }

    void embeddedPreviewServedAsIs()
    {
        const QByteArray preview = cameraPreview();
        const QString path = photoPath(QStringLiteral("IMG_1.JPG"));
        QVERIFY(writeFile(path, cameraJpeg(preview, 1600, 1200)));

        // The result must be the embedded preview, unchanged, and the cache file must hold the
        // same bytes.
        const ThumbnailResult result = request(path, QStringLiteral("ee283d1ce9aabc05"));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.bytes, preview);
        QCOMPARE(thumbnailContentType(result.bytes), QByteArray("image/jpeg"));
        QCOMPARE(readFile(cacheFile(QStringLiteral("ee283d1ce9aabc05"))), preview);
        // The decode counter is back at zero once the request is done.
        QCOMPARE(m_service->activeThumbnailDecodes(), 0);
    }

    void decodedToPng_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("expected");
        // The width is always fitted to 260 and the height follows the ratio. So 1600x1200 scales
        // by 0.1625 to 260x195, and a 40x30 image is scaled up to the same size.
        QTest::newRow("jpeg without preview") << "a.jpg" << jpegOf(1600, 1200) << QSize(260, 195);
        QTest::newRow("jpeg of 3000 bytes") << "small.jpeg" << paddedJpeg(jpegOf(40, 30), 3000) << QSize(260, 195);
        // The 1202-byte embedded preview is passed over and the 800x600 main image is decoded
        // instead, giving 260x195 rather than anything from the 16x16 preview.
        QTest::newRow("preview too short is not used")
            << "b.jpg" << cameraJpeg(paddedJpeg(jpegOf(16, 16), 1202), 800, 600) << QSize(260, 195);
        // 100x400 scales up by 2.6 to 260x1040.
        QTest::newRow("tall narrow png scaled up") << "narrow.png" << encodeImage(patternImage(100, 400), "PNG")
                                                   << QSize(260, 1040);
        // Orientation 6 turns 400x200 into 200x400: the width after turning is what must be 260.
        QTest::newRow("exif orientation applied before fitting")
            << "turned.jpg" << withSegmentsAfterSoi(jpegOf(400, 200), exifSegment({}, 20, 6)) << QSize(260, 520);
        // WEBP is tested only where Qt has a plugin that reads it; 520x260 halves to 260x130.
        if (QImageReader::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << "c.webp" << encodeImage(patternImage(520, 260), "WEBP") << QSize(260, 130);
    }
    void decodedToPng()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(QSize, expected);
        const QString path = photoPath(name);
        QVERIFY(writeFile(path, file));

        const ThumbnailResult result = request(path, QStringLiteral("id1"));
        QCOMPARE(result.status, 200);
        QCOMPARE(thumbnailContentType(result.bytes), QByteArray("image/png"));
        // fromData with "PNG" gives a null image, and so a wrong size, for bytes that are not PNG.
        QCOMPARE(QImage::fromData(result.bytes, "PNG").size(), expected);
        QCOMPARE(readFile(cacheFile(QStringLiteral("id1"))), result.bytes);
    }

    void secondRequestComesFromCache()
    {
        const QString path = photoPath(QStringLiteral("a.png"));
        QVERIFY(writeFile(path, encodeImage(patternImage(520, 390, 1), "PNG")));
        const ThumbnailResult first = request(path, QStringLiteral("id2"));
        QCOMPARE(first.status, 200);

        // The source is overwritten with a 300x600 image, which would give 260x520. Getting the
        // first bytes back shows that the cache file is served without the source being looked at
        // again.
        QVERIFY(writeFile(path, encodeImage(patternImage(300, 600, 2), "PNG")));
        const ThumbnailResult second = request(path, QStringLiteral("id2"));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.bytes, first.bytes);
    }

    void shortCacheFileIsReplaced()
    {
        const QString path = photoPath(QStringLiteral("a.png"));
        QVERIFY(writeFile(path, encodeImage(patternImage(520, 390), "PNG")));
        // A 10-byte cache file is not served. The service decodes again and overwrites it with the
        // new PNG.
        QVERIFY(writeFile(cacheFile(QStringLiteral("id3")), QByteArray(10, 'z')));

        const ThumbnailResult result = request(path, QStringLiteral("id3"));
        QCOMPARE(result.status, 200);
        QCOMPARE(QImage::fromData(result.bytes).width(), 260);
        QCOMPARE(readFile(cacheFile(QStringLiteral("id3"))), result.bytes);
    }

    void noThumbnail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("logged");
        // A video is answered by its name alone, even when its bytes would decode.
        QTest::newRow("mov") << "clip.MOV" << jpegOf(400, 300) << false;
        QTest::newRow("mp4") << "clip.mp4" << QByteArray(5000, 'v') << false;
        // A JPEG cut to its first 600 bytes, plain text named as PNG and a fake HEIC each fail to
        // decode, and each failure is logged as a warning.
        QTest::newRow("corrupt jpeg") << "broken.jpg" << jpegOf(400, 300).left(600) << true;
        QTest::newRow("not an image") << "notes.png" << QByteArray(5000, 't') << true;
        QTest::newRow("corrupt heic") << "broken.heic" << QByteArray(5000, 'h') << true;
    }
    void noThumbnail()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, file);
        QFETCH(bool, logged);
        const QString path = photoPath(name);
        QVERIFY(writeFile(path, file));
        // The pattern needs the exact source path followed by some reason. ignoreMessage also
        // makes the test fail if that warning never comes.
        if (logged) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[SyncServer\\] Thumbnail generation error for ")
                                                                  + QRegularExpression::escape(path) + QStringLiteral(": .+")));
        }

        const ThumbnailResult result = request(path, QStringLiteral("id4"));
        QCOMPARE(result.status, 204);
        QVERIFY(result.bytes.isEmpty());
        // A 204 result also leaves nothing in the cache under the id.
        QVERIFY(!QFile::exists(cacheFile(QStringLiteral("id4"))));
    }

    void heicDecodedThroughLibheif()
    {
        // The fixture is made by encoding, so a libheif built without an HEVC encoder skips this
        // test rather than failing it.
        if (!heif_have_encoder_for_format(heif_compression_HEVC))
            QSKIP("this libheif has no HEVC encoder to make the fixture");
        const QString path = photoPath(QStringLiteral("IMG_2.HEIC"));
        QVERIFY(QDir().mkpath(photoPath({})));
        const QString error = writeHeic(path, patternImage(640, 480));
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const ThumbnailResult result = request(path, QStringLiteral("id5"));
        QCOMPARE(result.status, 200);
        QCOMPARE(thumbnailContentType(result.bytes), QByteArray("image/png"));
        // 640x480 scales to 260x195, the same as any 4:3 source.
        QCOMPARE(QImage::fromData(result.bytes).size(), QSize(260, 195));
    }

    void cacheIdCannotLeaveTheCacheFolder()
    {
        const QString path = photoPath(QStringLiteral("a.png"));
        QVERIFY(writeFile(path, encodeImage(patternImage(520, 390), "PNG")));

        // The id holds "../" parts, and the request still succeeds.
        const ThumbnailResult result = request(path, QStringLiteral("../../escaped"));
        QCOMPARE(result.status, 200);
        QVERIFY(!QFile::exists(m_sandbox->path(QStringLiteral("escaped.thumb"))));
        QVERIFY(!QFile::exists(backupRoot() + QStringLiteral("/escaped.thumb")));
        // Both slashes become underscores, so the file stays inside .thumbnails as
        // ".._.._escaped.thumb". QDir::Hidden is needed because that name begins with a dot.
        QCOMPARE(QDir(backupRoot() + QStringLiteral("/.thumbnails")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".._.._escaped.thumb")});
    }

    void atMostThreeDecodesAtOnce()
    {
        // Four 2400x1800 PNGs are all started before any is awaited, so more requests than the cap
        // can be waiting at once.
        constexpr int kRequests = 4;
        // The vector keeps every task alive. Each continuation stores its result at its own index
        // and counts it in finished.
        std::vector<QCoro::Task<>> tasks;
        QList<ThumbnailResult> results(kRequests);
        int finished = 0;
        for (int i = 0; i < kRequests; ++i)
            QVERIFY(writeFile(photoPath(QStringLiteral("big%1.png").arg(i)), encodeImage(patternImage(2400, 1800, i), "PNG")));
        for (int i = 0; i < kRequests; ++i) {
            const QString path = photoPath(QStringLiteral("big%1.png").arg(i));
            tasks.push_back(m_service->thumbnailFor(path, QStringLiteral("big%1").arg(i), backupRoot())
                                .then([&results, &finished, i](ThumbnailResult r) {
                                    results[i] = std::move(r);
                                    ++finished;
                                }));
        }
        int peak = 0;
        // The counter is sampled on every poll, so peak is the highest value seen rather than a
        // guaranteed maximum. The wait gives up after 120000 ms.
        QVERIFY(waitFor([&] {
            peak = qMax(peak, m_service->activeThumbnailDecodes());
            return finished == kRequests;
        }, 120000));
        // A peak of at least 1 shows that decodes were counted at all; the upper bound is the
        // service's own constant.
        QVERIFY2(peak >= 1 && peak <= ThumbnailService::kMaxConcurrentDecodes, qPrintable(QString::number(peak)));
        for (const ThumbnailResult &r : results)
            QCOMPARE(r.status, 200);
        QCOMPARE(m_service->activeThumbnailDecodes(), 0);
    }
};

QTEST_GUILESS_MAIN(TestThumbnailService)
#include "tst_ThumbnailService.moc"
