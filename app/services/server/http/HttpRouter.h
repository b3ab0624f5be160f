#pragma once

#include "HttpHandler.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace nv {

// Method and exact path to handler; a GET route also answers HEAD. The first matching route wins.
class HttpRouter
{
public:
    static constexpr qint64 kDefaultBufferedBodyLimit = 64LL * 1024 * 1024;

    void add(const QByteArray &method, const QString &path, HttpHandlerFactory factory);
    void addBuffered(const QByteArray &method, const QString &path, HttpRouteFunction function,
                     qint64 maxBodyBytes = kDefaultBufferedBodyLimit);
    // Null when nothing matches.
    HttpHandlerFactory match(const QByteArray &method, const QString &path) const;

private:
    struct Route
    {
        QByteArray method;
        QString path;
        HttpHandlerFactory factory;
    };
    QList<Route> m_routes;
};

} // namespace nv
