#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace nv::send {

// What the receiver needs to know about one file besides its bytes.
struct UploadFileInfo
{
    QString token;
    QString device;
    QString folder;
    QString fileName;
    qint64 modifiedMs = 0; // milliseconds since 1970-01-01 UTC
    qint64 size = 0;
    QByteArray sha256Hex;
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The request headers of one upload, in a fixed order. Names travel percent-encoded as URI components
// (UTF-8), so blanks, slashes, "+" and non-ASCII letters reach the receiver unchanged.
HeaderList buildUploadHeaders(const UploadFileInfo &info);

// {server}/api/upload, whether or not the server URL ends with a slash or carries a path prefix.
QUrl uploadUrl(const QUrl &server);

// The folder name used when none is given: the name of the file's parent folder ("" for a file in "/").
QString defaultFolderName(const QString &filePath);

} // namespace nv::send
