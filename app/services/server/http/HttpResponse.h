#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QTcpSocket;

namespace nv {

// A response: status, headers and either an in-memory body or a file range streamed from disk.
struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString filePath;          // when set, the body is this file's bytes [fileOffset, fileOffset + fileLength)
    qint64 fileOffset = 0;
    qint64 fileLength = 0;
    bool closeConnection = false;
    // When set, nothing is written: the connection detaches its socket, puts the request back unread and hands
    // the socket (ownership included) to this function. For protocol upgrades such as WebSocket.
    std::function<void(QTcpSocket *socket)> takeOver;

    void setHeader(const QByteArray &lowerCaseName, const QByteArray &value);
    qint64 bodyLength() const { return filePath.isEmpty() ? body.size() : fileLength; }

    static HttpResponse json(const QJsonObject &object, int status = 200);
    // {"error": text}, sent as plain text like every error body.
    static HttpResponse error(int status, const QString &text);
    static HttpResponse text(int status, const QByteArray &body);
    static HttpResponse noContent();
    static HttpResponse fileRange(const QString &path, qint64 offset, qint64 length, int status = 200);
};

QByteArray reasonPhrase(int status);
// The status line and header block, ending with the empty line.
QByteArray serializeResponseHead(const HttpResponse &response, bool keepAlive);

} // namespace nv
