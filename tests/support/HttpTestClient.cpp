/*
 * Gives tests two ways to talk to a local server. httpRequest drives a real QNetworkAccessManager
 * request to its end by spinning the event loop through waitFor, then packs the status, headers,
 * body and any transport error into an HttpResult. rawExchange writes bytes straight onto a
 * loopback TCP socket and collects what comes back.
 */
#include "HttpTestClient.h"

#include "TestWait.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

namespace nv::test {

// Returns the first header whose name matches case-insensitively, or an empty array, so a missing
// header and an empty one look alike.
QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpResult httpRequest(const QByteArray &method, const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                       const QByteArray &body, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // A custom "HEAD" would wait for a body; the real one knows there is none.
    QNetworkReply *reply = method == "HEAD" ? manager.head(request)
                                            : manager.sendCustomRequest(request, method, method == "GET" ? nullptr : &buffer);
    HttpResult result;
    // On timeout the reply is aborted but still read below, so the result keeps whatever status
    // and bytes had arrived.
    if (!waitFor([&] { return reply->isFinished(); }, timeoutMs)) {
        result.error = QStringLiteral("timed out");
        reply->abort();
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    // Qt also flags HTTP error statuses such as 404 as reply errors. The error text is kept only
    // when no status came at all.
    if (reply->error() != QNetworkReply::NoError && result.status == 0)
        result.error = reply->errorString();
    delete reply;
    return result;
}

QByteArray rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The server may answer and close before this side saw the connection complete: wait for either.
    if (!socket.waitForConnected(timeoutMs) && socket.bytesAvailable() == 0)
        return {};
    socket.write(bytes);
    QByteArray received;
    // The socket is drained on every round. On timeout the caller simply gets what arrived so far.
    waitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // A last read picks up bytes that came in with the close.
    received += socket.readAll();
    return received;
}

} // namespace nv::test
