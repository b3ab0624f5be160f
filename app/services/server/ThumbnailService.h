#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <atomic>

namespace nv {

struct ThumbnailResult
{
    int status = 204; // 200 with bytes, or 204 without
    QByteArray bytes;
};

// Makes the preview image of one photo for /api/thumbnail: a cached copy in "{backupRoot}/.thumbnails", else
// the JPEG's embedded preview, else a full decode at 260 pixels wide encoded as PNG. Videos and failures
// give 204. Full decodes run on a pool of at most three threads; nothing here blocks the event loop.
class ThumbnailService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxConcurrentDecodes = 3;
    static constexpr int kThumbnailWidth = 260;

    explicit ThumbnailService(QObject *parent = nullptr);
    // Lets running decodes finish; queued ones end without decoding.
    ~ThumbnailService() override;

    // `cacheId` names the cache file; an id that is not a plain file name is made one by the naming rule,
    // and one that ends up empty is neither read from nor written to the cache.
    QCoro::Task<ThumbnailResult> thumbnailFor(QString path, QString cacheId, QString backupRoot);

    // Full decodes running now (queued requests do not count).
    int activeThumbnailDecodes() const { return m_activeDecodes.load(); }

    static QString cacheFilePath(const QString &backupRoot, const QString &cacheId);

private:
    std::atomic<int> m_activeDecodes{0};
    std::atomic<bool> m_stopping{false};
    QThreadPool m_decodePool;
    QThreadPool m_writePool;
};

} // namespace nv
