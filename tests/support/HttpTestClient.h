#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace nv::test {

struct HttpResult
{
    int status = 0;                    // 0 when no answer came
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString error;

    QByteArray header(const QByteArray &name) const;
};

// A real HTTP client (QNetworkAccessManager) driven to completion on the event loop.
HttpResult httpRequest(const QByteArray &method, const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers = {},
                       const QByteArray &body = {}, int timeoutMs = 20000);

// Sends raw bytes on a fresh TCP connection and returns everything the server sent until it closed or the
// time ran out.
QByteArray rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 10000);

} // namespace nv::test
