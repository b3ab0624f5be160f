#pragma once

#include "http/HttpHandler.h"

#include "services/platform/Sha256Stream.h"

#include <QFile>
#include <QPointer>

#include <memory>

namespace nv {

class SyncServer;

// POST /api/upload: streams the body into a temporary file under the backup root, checks it, makes it
// durable, then moves it over the target in the device / folder / file layout.
class UploadHandler : public HttpHandler
{
public:
    UploadHandler(SyncServer *server, QString backupRoot, QString vaultToken);
    ~UploadHandler() override;

    std::optional<HttpResponse> begin(const HttpRequest &request) override;
    bool consume(QByteArrayView data) override;
    QCoro::Task<HttpResponse> finish() override;
    void abort(const QString &reason) override;

private:
    QString label() const;
    HttpResponse fail(const QString &error);
    QString openTemporaryFile();
    void discardTemporaryFile();
    void applyTimestamp();
    QCoro::Task<QString> makeDurableAndPlace();
    void recordStoredFile();
    HttpResponse successResponse() const;

    QPointer<SyncServer> m_server;
    QString m_backupRoot;
    QString m_vaultToken;
    QString m_device;
    QString m_folder;
    QString m_fileName;
    QString m_targetFolder;
    QString m_targetPath;
    QString m_declaredSha256;
    std::optional<qint64> m_timestamp;
    std::unique_ptr<QFile> m_temp;
    std::unique_ptr<Sha256Stream> m_hash;   // only when the sender declared a digest to compare
    qint64 m_bytes = 0;
    QString m_writeError;
    bool m_started = false;
    bool m_done = false;
};

} // namespace nv
