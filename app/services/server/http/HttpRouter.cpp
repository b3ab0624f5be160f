/*
 * Keeps routes in insertion order and returns the factory of the first route whose method and
 * exact path both match. addBuffered wraps a route function in a factory that builds a fresh
 * BufferedHttpHandler for each request.
 */
#include "HttpRouter.h"

namespace nv {

void HttpRouter::add(const QByteArray &method, const QString &path, HttpHandlerFactory factory)
{
    m_routes.append({method, path, std::move(factory)});
}

void HttpRouter::addBuffered(const QByteArray &method, const QString &path, HttpRouteFunction function, qint64 maxBodyBytes)
{
    add(method, path, [function = std::move(function), maxBodyBytes] {
        return std::make_unique<BufferedHttpHandler>(function, maxBodyBytes);
    });
}

HttpHandlerFactory HttpRouter::match(const QByteArray &method, const QString &path) const
{
    const QByteArray effective = method == "HEAD" ? QByteArray("GET") : method;
    for (const Route &route : m_routes) {
        if (route.method == effective && route.path == path)
            return route.factory;
    }
    return {};
}

} // namespace nv
