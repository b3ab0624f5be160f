/*
 * Builds the header list and endpoint URL of one HTTP upload, and picks a default folder name from
 * a file's path.
 */
#include "UploadHeaders.h"

#include <QDir>
#include <QFileInfo>

namespace nv::send {

HeaderList buildUploadHeaders(const UploadFileInfo &info)
{
    return {
        {QByteArrayLiteral("x-vault-token"), info.token.toUtf8()},
        {QByteArrayLiteral("x-device-name"), QUrl::toPercentEncoding(info.device)},
        {QByteArrayLiteral("x-folder-name"), QUrl::toPercentEncoding(info.folder)},
        {QByteArrayLiteral("x-filename"), QUrl::toPercentEncoding(info.fileName)},
        {QByteArrayLiteral("x-timestamp"), QByteArray::number(info.modifiedMs)},
        {QByteArrayLiteral("x-sha256"), info.sha256Hex},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")},
        {QByteArrayLiteral("Content-Length"), QByteArray::number(info.size)},
    };
}

QUrl uploadUrl(const QUrl &server)
{
    QUrl url = server.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/upload"));
    return url;
}

QString defaultFolderName(const QString &filePath)
{
    // absoluteDir resolves a relative path against the current directory first, so a bare
    // "photo.jpg" still gets its folder's name.
    return QFileInfo(filePath).absoluteDir().dirName();
}

} // namespace nv::send
