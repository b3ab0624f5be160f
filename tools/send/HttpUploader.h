#pragma once

#include "UploadHeaders.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;
class QNetworkReply;

namespace nv::send {

struct UploadResult
{
    bool ok = false;
    int httpStatus = 0; // 0 when no HTTP answer arrived
    qint64 bytes = 0;
    qint64 elapsedMs = 0; // the transfer alone, without the digest that precedes it
    QString error;        // the server's "error" text, or why no answer came
};

// Uploads one file to a sync server's /api/upload: digest first (off the event loop), then the body
// streamed from disk. Never reads the file whole.
class HttpUploader : public QObject
{
    Q_OBJECT
public:
    HttpUploader(QNetworkAccessManager &network, const QUrl &server, QObject *parent = nullptr);

    // `info` carries token, device and folder; file name, size, time and digest come from the file.
    QCoro::Task<UploadResult> upload(QString filePath, UploadFileInfo info);

private:
    QNetworkRequest makeRequest(const UploadFileInfo &info) const;
    static UploadResult readResult(QNetworkReply &reply, qint64 expectedBytes);

    QNetworkAccessManager &m_network;
    QUrl m_uploadUrl;
};

} // namespace nv::send
