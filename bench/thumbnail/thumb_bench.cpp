// Times thumbnails of every photo in a folder through ThumbnailService, all asked for at once the way a
// phone scrolling the timeline asks; the service itself decodes at most three at a time.
//
//   thumb_bench FOLDER CACHE_ROOT        prints "files=N png=P jpeg=J failed=F ms=T"
//   thumb_bench --splice-preview IN OUT  copies a JPEG with a 160x120 preview in an APP1 segment
//
// CACHE_ROOT must be fresh for each run, or the second run measures cache hits.
#include "services/server/ExifThumbnail.h"
#include "services/server/ThumbnailService.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <vector>

namespace {

struct Tally
{
    int png = 0;
    int jpeg = 0;
    int failed = 0;
    int finished = 0;
};

QCoro::Task<> requestOne(nv::ThumbnailService &service, QString path, QString id, QString cacheRoot, Tally &tally)
{
    auto task = service.thumbnailFor(path, id, cacheRoot);
    const nv::ThumbnailResult result = co_await task;
    if (result.status != 200)
        ++tally.failed;
    else if (nv::thumbnailContentType(result.bytes) == "image/png")
        ++tally.png;
    else
        ++tally.jpeg;
    ++tally.finished;
}

int runThumbnails(const QString &folder, const QString &cacheRoot)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                                      QStringLiteral("*.png"), QStringLiteral("*.heic")},
                                                     QDir::Files, QDir::Name);
    nv::ThumbnailService service;
    Tally tally;
    std::vector<QCoro::Task<>> tasks;
    QElapsedTimer timer;
    timer.start();
    for (const QString &name : names)
        tasks.push_back(requestOne(service, QDir(folder).filePath(name), name, cacheRoot, tally));
    while (tally.finished < names.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("files=%lld png=%d jpeg=%d failed=%d ms=%.1f\n", static_cast<long long>(names.size()), tally.png,
                tally.jpeg, tally.failed, ms);
    return tally.failed == 0 ? 0 : 1;
}

// An APP1 segment right after the start marker carrying a small JPEG, the shape camera files have.
int splicePreview(const QString &in, const QString &out)
{
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray photo = source.readAll();
    QImageReader reader(in);
    reader.setScaledSize(QSize(160, 120));
    const QImage small = reader.read();
    QByteArray preview;
    QBuffer buffer(&preview);
    if (small.isNull() || !buffer.open(QIODevice::WriteOnly) || !small.save(&buffer, "JPEG", 80))
        return 1;
    // 300 bytes of TIFF-like filler put the preview a few hundred bytes in, as real EXIF blocks do.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + QByteArray(300, 'e') + preview;
    const quint16 length = quint16(payload.size() + 2);
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    QFile target(out);
    if (!target.open(QIODevice::WriteOnly))
        return 1;
    target.write(photo.left(2) + segment + photo.mid(2));
    return target.error() == QFileDevice::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 3 && arguments[0] == QLatin1String("--splice-preview"))
        return splicePreview(arguments[1], arguments[2]);
    if (arguments.size() == 2)
        return runThumbnails(arguments[0], arguments[1]);
    std::fprintf(stderr, "usage: thumb_bench FOLDER CACHE_ROOT | thumb_bench --splice-preview IN OUT\n");
    return 2;
}
