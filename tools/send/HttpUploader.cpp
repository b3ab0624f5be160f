/*
 * Uploads one file with a single HTTP POST. upload checks the path, opens the file, and fills in
 * its name, size, modification time and a SHA-256 computed on a QtConcurrent worker. makeRequest
 * turns that info into headers, and the network manager streams the body from the open QFile.
 * readResult then decides success from the HTTP status and the byte count the server reports.
 * Every failure comes back as an UploadResult with error set.
 */
#include "HttpUploader.h"

#include "FileDigest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace nv::send {

namespace {

// Long enough for the receiver to make a multi-GiB file durable before it answers.
constexpr int kIdleTimeoutMs = 180000;

UploadResult failure(const QString &error)
{
    UploadResult result;
    result.error = error;
    return result;
}

// Prefers the JSON "error" string. Otherwise it takes the first line of the body, cut to 200
// characters; an HTML error page gives its first line. With an empty body it falls back to the
// network's own error text.
QString errorText(const QByteArray &body, const QString &fallback)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    if (json.value(QLatin1String("error")).isString())
        return json.value(QLatin1String("error")).toString();
    const QString text = QString::fromUtf8(body).trimmed().section(QLatin1Char('\n'), 0, 0).left(200);
    return text.isEmpty() ? fallback : text;
}

} // namespace

HttpUploader::HttpUploader(QNetworkAccessManager &network, const QUrl &server, QObject *parent)
    : QObject(parent), m_network(network), m_uploadUrl(uploadUrl(server))
{
}

QCoro::Task<UploadResult> HttpUploader::upload(QString filePath, UploadFileInfo info)
{
    const QFileInfo fileInfo(filePath);
    if (!fileInfo.isFile())
        co_return failure(fileInfo.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    // Held on the heap so the file stays open across the co_await points until the coroutine ends.
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        co_return failure(file->errorString());
    info.fileName = fileInfo.fileName();
    info.size = file->size();
    info.modifiedMs = fileInfo.lastModified().toMSecsSinceEpoch();
    // The worker reads the file again by path while the event loop keeps running; an empty digest
    // means one of its reads failed.
    info.sha256Hex = co_await QtConcurrent::run(sha256HexOfFile, filePath);
    if (info.sha256Hex.isEmpty())
        co_return failure(QStringLiteral("cannot read the file"));

    QElapsedTimer timer;
    timer.start();
    // Declared after the file so the reply, which reads from it, goes first.
    const std::unique_ptr<QNetworkReply> reply(m_network.post(makeRequest(info), file.get()));
    co_await reply.get();
    UploadResult result = readResult(*reply, info.size);
    result.elapsedMs = timer.elapsed();
    co_return result;
}

QNetworkRequest HttpUploader::makeRequest(const UploadFileInfo &info) const
{
    QNetworkRequest request(m_uploadUrl);
    for (const auto &[name, value] : buildUploadHeaders(info))
        request.setRawHeader(name, value);
    // Qt's transfer timeout measures time without progress, so the 180 s limit bounds silence, not
    // the length of the whole upload.
    request.setTransferTimeout(kIdleTimeoutMs);
    // Keeps the upload on HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect would resend the body; uploads go exactly where they were told.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

UploadResult HttpUploader::readResult(QNetworkReply &reply, qint64 expectedBytes)
{
    UploadResult result;
    result.httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply.readAll();
    // Any status other than 200 fails here, including an unfollowed 3xx redirect.
    if (result.httpStatus != 200 || reply.error() != QNetworkReply::NoError) {
        result.error = errorText(body, reply.errorString());
        return result;
    }
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    // A missing or non-numeric bytesReceived reads as -1, which never equals a file size. A
    // 1000-byte file with no count therefore fails as "server stored -1 of 1000 bytes".
    result.bytes = json.value(QLatin1String("bytesReceived")).toInteger(-1);
    if (result.bytes != expectedBytes) {
        result.error = QStringLiteral("server stored %1 of %2 bytes").arg(result.bytes).arg(expectedBytes);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace nv::send
