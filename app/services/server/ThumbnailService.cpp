#include "ThumbnailService.h"

#include "ExifThumbnail.h"
#include "services/storage/NameRules.h"
#include "models/CatalogItem.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <libheif/heif.h>

#include <exception>
#include <memory>
#include <optional>

namespace nv {

namespace {

const QString kLog = QStringLiteral("[SyncServer] ");
constexpr qint64 kMinCachedLength = 64;

struct Decoded
{
    QImage image;
    QString error;
};

bool hasSuffix(const QString &path, std::initializer_list<const char *> suffixes)
{
    const QString lower = path.toLower();
    for (const char *suffix : suffixes) {
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

bool isJpegPath(const QString &path) { return hasSuffix(path, {".jpg", ".jpeg"}); }
// Qt has no HEIF reader; these go to libheif.
bool isHeifPath(const QString &path) { return hasSuffix(path, {".heic", ".heif"}); }

std::optional<QByteArray> readCachedThumbnail(const QString &cacheFile)
{
    if (cacheFile.isEmpty())
        return std::nullopt;
    QFile file(cacheFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= kMinCachedLength)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() <= kMinCachedLength)
        return std::nullopt;
    return bytes;
}

// Temporary file and rename: a reader never sees half a thumbnail. Failures only cost a later re-make.
void storeCacheFile(const QString &cacheFile, const QByteArray &bytes)
{
    if (cacheFile.isEmpty() || !QDir().mkpath(QFileInfo(cacheFile).absolutePath()))
        return;
    QSaveFile file(cacheFile);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

QSize sizeAtWidth(QSize source, int width)
{
    const int height = qMax(1, qRound(double(source.height()) * width / source.width()));
    return {width, height};
}

// Always returns an image that owns its pixels (the source may wrap a decoder's buffer).
QImage scaledToThumbnailWidth(const QImage &image)
{
    if (image.width() == ThumbnailService::kThumbnailWidth)
        return image.copy();
    return image.scaledToWidth(ThumbnailService::kThumbnailWidth, Qt::SmoothTransformation);
}

Decoded decodeWithQt(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // The scaled size applies before the orientation turn: a turned picture gets its height fitted.
        // Asking the reader (not QImage) for the size lets JPEG decode at a reduced DCT scale.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize target = turned ? sizeAtWidth(size.transposed(), ThumbnailService::kThumbnailWidth).transposed()
                                    : sizeAtWidth(size, ThumbnailService::kThumbnailWidth);
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {{}, reader.errorString()};
    return {scaledToThumbnailWidth(image), {}};
}

QString heifErrorText(const heif_error &error) { return QString::fromUtf8(error.message); }

Decoded decodeWithLibheif(const QString &path)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    if (!context)
        return {{}, QStringLiteral("cannot allocate a HEIF context")};
    heif_error error = heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr);
    if (error.code != heif_error_Ok)
        return {{}, heifErrorText(error)};

    heif_image_handle *rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok)
        return {{}, heifErrorText(error)};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, &heif_image_handle_release);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image *rawImage = nullptr;
    // Decoding applies the file's rotation and mirroring.
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok)
        return {{}, heifErrorText(error)};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);

    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0)
        return {{}, QStringLiteral("HEIF image has no pixels")};
    const QImage view(pixels, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    return {scaledToThumbnailWidth(view), {}};
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

// A made thumbnail, or the reason there is none.
struct Made
{
    QByteArray bytes;
    QString error;
};

// One thumbnail from a full decode, as PNG bytes.
Made decodeToPng(const QString &path)
{
    try {
        const Decoded decoded = isHeifPath(path) ? decodeWithLibheif(path) : decodeWithQt(path);
        if (decoded.image.isNull())
            return {{}, decoded.error.isEmpty() ? QStringLiteral("cannot decode image") : decoded.error};
        QByteArray png = encodePng(decoded.image);
        if (png.isEmpty())
            return {{}, QStringLiteral("cannot encode PNG")};
        return {std::move(png), {}};
    } catch (const std::exception &e) {
        return {{}, QString::fromLocal8Bit(e.what())};
    }
}

// Runs on a decode thread: the counted decode, then the cache write.
Made decodeAndStore(const QString &path, const QString &cacheFile, std::atomic<int> &active,
                    const std::atomic<bool> &stopping)
{
    if (stopping.load())
        return {{}, QStringLiteral("thumbnail service stopped")};
    ++active;
    Made made = decodeToPng(path);
    --active;
    // A failed decode leaves the cache alone, so the next request tries again.
    if (!made.bytes.isEmpty())
        storeCacheFile(cacheFile, made.bytes);
    return made;
}

} // namespace

ThumbnailService::ThumbnailService(QObject *parent)
    : QObject(parent)
{
    heif_init(nullptr);
    m_decodePool.setMaxThreadCount(kMaxConcurrentDecodes);
    m_writePool.setMaxThreadCount(1);
}

ThumbnailService::~ThumbnailService()
{
    m_stopping.store(true);
    m_decodePool.waitForDone();
    m_writePool.waitForDone();
    heif_deinit();
}

QString ThumbnailService::cacheFilePath(const QString &backupRoot, const QString &cacheId)
{
    const QString name = sanitizeName(cacheId);
    if (backupRoot.isEmpty() || name.isEmpty())
        return {};
    return QDir(backupRoot).filePath(QStringLiteral(".thumbnails/") + name + QStringLiteral(".thumb"));
}

QCoro::Task<ThumbnailResult> ThumbnailService::thumbnailFor(QString path, QString cacheId, QString backupRoot)
{
    const QString cacheFile = cacheFilePath(backupRoot, cacheId);
    if (std::optional<QByteArray> cached = readCachedThumbnail(cacheFile))
        co_return ThumbnailResult{200, std::move(*cached)};
    if (isVideoFileName(path))
        co_return ThumbnailResult{};

    std::optional<QByteArray> embedded;
    if (isJpegPath(path))
        embedded = extractEmbeddedThumbnailFromFile(path);

    // Both branches leave the loop; a fourth decode simply queues on the three-thread pool until one
    // finishes, which bounds the decodes without polling and without blocking the loop. Nothing of `this`
    // is touched after the wait, so a service destroyed meanwhile is no hazard.
    QFuture<Made> work;
    if (embedded) {
        work = QtConcurrent::run(&m_writePool, [cacheFile, bytes = std::move(*embedded)] {
            storeCacheFile(cacheFile, bytes);
            return Made{bytes, {}};
        });
    } else {
        work = QtConcurrent::run(&m_decodePool, [this, path, cacheFile] {
            return decodeAndStore(path, cacheFile, m_activeDecodes, m_stopping);
        });
    }
    const Made made = co_await work;

    if (!made.error.isEmpty()) {
        qWarning().noquote() << kLog + QStringLiteral("Thumbnail generation error for %1: %2").arg(path, made.error);
        co_return ThumbnailResult{};
    }
    if (made.bytes.isEmpty())
        co_return ThumbnailResult{};
    co_return ThumbnailResult{200, made.bytes};
}

} // namespace nv
