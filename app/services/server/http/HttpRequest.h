#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace nv {

// A parsed request head (and, for buffered routes, its body). Header names are kept lower-case.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QString path;              // percent-decoded path, without the query
    QUrlQuery query;
    int version = 11;          // 10 or 11
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<quint64> contentLength;
    bool chunked = false;
    QByteArray body;           // filled only for buffered routes
    QHostAddress peerAddress;
    quint16 peerPort = 0;

    std::optional<QByteArray> header(QByteArrayView lowerCaseName) const;
    // Query parameter value, fully decoded; absent when the key is missing.
    std::optional<QString> queryValue(const QString &key) const;
    bool expectsContinue() const;
    bool hasBody() const { return chunked || (contentLength && *contentLength > 0); }
};

// Splits a request target into its decoded path and its query.
void parseRequestTarget(const QByteArray &target, QString *path, QUrlQuery *query);

} // namespace nv
