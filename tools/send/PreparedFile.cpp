/*
 * Gets a file ready for a UDP transfer. It checks that the path is a regular file, opens it, and
 * fills the file's name, size, modification time and SHA-256 into the UdpFileInfo. On success the
 * caller gets the open file in a PreparedFile; on failure the result carries only an error text.
 */
#include "PreparedFile.h"

#include "FileDigest.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace nv::send {

namespace {

PreparedFile failed(const QString &error)
{
    PreparedFile prepared;
    prepared.error = error;
    return prepared;
}

} // namespace

QCoro::Task<PreparedFile> prepareFile(QString filePath, UdpFileInfo info)
{
    const QFileInfo fileInfo(filePath);
    if (!fileInfo.isFile())
        co_return failed(fileInfo.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        co_return failed(file->errorString());
    info.fileName = fileInfo.fileName();
    info.fileSize = file->size();
    info.modifiedMs = fileInfo.lastModified().toMSecsSinceEpoch();
    // The chunk-count check runs before hashing, so a file too large for the chunk size fails
    // without being read.
    if (!chunkCount(info.fileSize, info.chunkSize))
        co_return failed(QStringLiteral("too large for 32-bit chunk numbers at this chunk size"));
    QFuture<QByteArray> digest = QtConcurrent::run(sha256HexOfFile, filePath);
    info.sha256Hex = co_await digest;
    if (info.sha256Hex.isEmpty())
        co_return failed(QStringLiteral("cannot read the file"));
    PreparedFile prepared;
    // Ownership of the open file, still at offset 0, passes to the caller.
    prepared.file = std::move(file);
    prepared.info = std::move(info);
    co_return prepared;
}

} // namespace nv::send
