/*
 * Receives one upload into a randomly named .part file in the server's upload temp folder, then
 * checks it and places it at backupRoot/device/folder/fileName. The connection calls begin() once
 * with the request head, consume() for each body chunk, and finish() once the body has ended;
 * abort() covers a connection that ends first. Each failure path goes through fail(), which logs,
 * deletes the temporary file, marks the handler done and reports the failed transfer. On success
 * the server is told about the stored file before the JSON answer is built.
 */
#include "UploadHandler.h"

#include "services/storage/DurableFile.h"
#include "services/storage/NameRules.h"
#include "SyncServer.h"
#include "VaultTokenCheck.h"
#include "models/CatalogItem.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace nv {

namespace {

const QString kLog = QStringLiteral("[SyncServer] ");

QString headerText(const HttpRequest &request, QByteArrayView name, const QString &fallback)
{
    const auto value = request.header(name);
    return value ? decodeHeaderName(*value) : fallback;
}

// A missing header, or one that is not a whole number after trimming, leaves the upload without a
// timestamp; the stored file then keeps the time it was written, and the catalog uses the current
// time.
std::optional<qint64> parseTimestamp(const HttpRequest &request)
{
    const auto value = request.header("x-timestamp");
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 ms = value->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(ms) : std::nullopt;
}

} // namespace

UploadHandler::UploadHandler(SyncServer *server, QString backupRoot, QString vaultToken)
    : m_server(server)
    , m_backupRoot(std::move(backupRoot))
    , m_vaultToken(std::move(vaultToken))
{
}

UploadHandler::~UploadHandler() { discardTemporaryFile(); }

QString UploadHandler::label() const { return transferLabel(m_device, m_folder, m_fileName); }

std::optional<HttpResponse> UploadHandler::begin(const HttpRequest &request)
{
    // The token is read from the header only, so it is never taken from the query string of an
    // upload.
    if (!hasValidVaultToken(request, m_vaultToken, TokenSource::HeaderOnly))
        return HttpResponse::error(403, QStringLiteral("Invalid vault token"));

    // Used only to name a file the sender did not name, for example "IMG_<milliseconds>.jpg".
    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    m_device = sanitizeName(headerText(request, "x-device-name", QStringLiteral("Android Phone")), true);
    m_folder = sanitizeName(headerText(request, "x-folder-name", QStringLiteral("Camera")), true);
    m_fileName = sanitizeName(headerText(request, "x-filename", QStringLiteral("IMG_%1.jpg").arg(now)));
    // A header that the naming rule reduces to nothing gets the same default as a missing one.
    if (m_device.isEmpty())
        m_device = QStringLiteral("Android Phone");
    if (m_folder.isEmpty())
        m_folder = QStringLiteral("Camera");
    m_declaredSha256 = QString::fromUtf8(request.header("x-sha256").value_or(QByteArray()));
    // Only a well-formed hex digest turns on hashing; any other x-sha256 value is kept for the
    // catalog but never compared.
    if (isSha256Hex(m_declaredSha256))
        m_hash = std::make_unique<Sha256Stream>();
    m_timestamp = parseTimestamp(request);

    m_targetFolder = m_backupRoot + QLatin1Char('/') + m_device + QLatin1Char('/') + m_folder;
    // Refusals before m_started is set are answered without a started or failed transfer event,
    // and abort() ignores them.
    if (!QDir().mkpath(m_targetFolder))
        return HttpResponse::text(500, "Internal Server Error: cannot create " + m_targetFolder.toUtf8());
    m_targetPath = m_targetFolder + QLatin1Char('/') + m_fileName;

    m_started = true;
    if (m_server)
        m_server->reportTransfer(TransferEvent::started(label()));
    // An empty file name is rejected only after the start was reported, so the failure is reported
    // too.
    if (m_fileName.isEmpty())
        return fail(QStringLiteral("Invalid file name"));
    const QString openError = openTemporaryFile();
    if (!openError.isEmpty())
        return fail(openError);
    return std::nullopt;
}

QString UploadHandler::openTemporaryFile()
{
    const QString folder = SyncServer::uploadTempFolder(m_backupRoot);
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create %1").arg(folder);
    // Up to eight random 64-bit names; NewOnly makes open fail rather than reuse a file that
    // exists.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QStringLiteral("%1/upload_%2.part").arg(folder).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(name);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_temp = std::move(file);
            return {};
        }
        // Only a clash with an existing name is retried; any other open failure is returned at
        // once with its message.
        if (file->error() != QFileDevice::OpenError || QFile::exists(name) == false)
            return file->errorString();
    }
    return QStringLiteral("cannot create a temporary file in %1").arg(folder);
}

bool UploadHandler::consume(QByteArrayView data)
{
    // After one write error every later chunk is refused, and finish() reports that first error.
    if (!m_temp || !m_writeError.isEmpty())
        return false;
    qint64 written = 0;
    // write may take only part of the chunk, so the loop continues from where the last write
    // stopped.
    while (written < data.size()) {
        const qint64 n = m_temp->write(data.data() + written, data.size() - written);
        if (n <= 0) {
            m_writeError = m_temp->errorString();
            return false;
        }
        written += n;
    }
    // The hash and byte count are updated only once the whole chunk is in the file, so the digest
    // covers exactly the bytes written.
    if (m_hash)
        m_hash->addData(data);
    m_bytes += data.size();
    return true;
}

QCoro::Task<HttpResponse> UploadHandler::finish()
{
    if (!m_writeError.isEmpty())
        co_return fail(m_writeError);
    // Reached when begin() never opened a temporary file.
    if (!m_temp)
        co_return fail(QStringLiteral("upload was not received"));
    if (m_hash) {
        const QString actual = QString::fromLatin1(m_hash->hexResult());
        // Compared case-insensitively, so a digest declared in upper-case hex matches as well.
        if (actual.compare(m_declaredSha256, Qt::CaseInsensitive) != 0)
            co_return fail(QStringLiteral("SHA-256 digest differs from x-sha256 (received %1 bytes)").arg(m_bytes));
    }
    // The time is set on the temporary file before it is renamed, so the placed file carries it.
    applyTimestamp();
    const QString error = co_await makeDurableAndPlace();
    if (!error.isEmpty())
        co_return fail(error);
    recordStoredFile();
    if (m_server)
        m_server->reportTransfer(TransferEvent::completed(label(), m_bytes));
    m_done = true;
    co_return successResponse();
}

void UploadHandler::applyTimestamp()
{
    if (!m_timestamp)
        return;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(*m_timestamp, Qt::UTC);
    if (time.isValid())
        m_temp->setFileTime(time, QFileDevice::FileModificationTime); // a refused time is ignored
}

QCoro::Task<QString> UploadHandler::makeDurableAndPlace()
{
    // Only plain values go to the worker thread; the descriptor stays valid because m_temp is
    // closed only after the wait.
    const int fd = m_temp->handle();
    const QString tempPath = m_temp->fileName();
    const QString target = m_targetPath;
    const QString targetFolder = m_targetFolder;
    // Synced, renamed over the target and the folder synced, all off the event loop.
    // The future is made outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> work = QtConcurrent::run([fd, tempPath, target, targetFolder] {
        QString e = syncFileData(fd);
        if (e.isEmpty())
            e = replaceFile(tempPath, target);
        if (e.isEmpty())
            e = syncFolder(targetFolder);
        return e;
    });
    const QString error = co_await work;
    // On an error m_temp is kept, so fail() can close and remove it.
    if (error.isEmpty()) {
        m_temp->close();
        m_temp.reset();
    }
    co_return error;
}

void UploadHandler::recordStoredFile()
{
    if (!m_server)
        return;
    CatalogItem item;
    item.fileName = m_fileName;
    item.device = m_device;
    item.folder = m_folder;
    item.sizeBytes = m_bytes;
    item.lastModified = m_timestamp.value_or(QDateTime::currentMSecsSinceEpoch());
    // The same four values as successResponse(), so the catalog entry and the answer give the same
    // id.
    item.id = computeMediaId(m_device, m_folder, m_fileName, m_bytes);
    item.isVideo = isVideoFileName(m_fileName);
    item.isCustomFolder = false;
    m_server->recordReceivedFile(item, m_targetPath, m_declaredSha256);
}

HttpResponse UploadHandler::successResponse() const
{
    return HttpResponse::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("success")},
                                          {QStringLiteral("id"), computeMediaId(m_device, m_folder, m_fileName, m_bytes)},
                                          {QStringLiteral("fileName"), m_fileName},
                                          {QStringLiteral("device"), m_device},
                                          {QStringLiteral("folder"), m_folder},
                                          {QStringLiteral("bytesReceived"), m_bytes},
                                          {QStringLiteral("savedPath"), QDir::toNativeSeparators(m_targetPath)}});
}

HttpResponse UploadHandler::fail(const QString &error)
{
    qWarning().noquote() << kLog + QStringLiteral("Upload error for %1: %2").arg(m_fileName, error);
    discardTemporaryFile();
    m_done = true;
    if (m_server)
        m_server->reportTransfer(TransferEvent::failed(label(), error));
    // Every failure, including a digest mismatch, is answered with status 500.
    return HttpResponse::error(500, error);
}

void UploadHandler::abort(const QString &reason)
{
    // Does nothing for a refusal in begin() before the start was reported, or after finish() or
    // fail() has run.
    if (!m_started || m_done)
        return;
    fail(reason);
}

void UploadHandler::discardTemporaryFile()
{
    // After a successful finish() m_temp is already null, so the placed file is never removed
    // here.
    if (!m_temp)
        return;
    m_temp->close();
    m_temp->remove();
    m_temp.reset();
}

} // namespace nv
