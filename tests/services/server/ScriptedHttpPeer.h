#pragma once

#include "services/server/http/HttpLimits.h"
#include "services/server/http/HttpRouter.h"
#include "services/server/http/HttpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <memory>

namespace nv::test {

// A recording HTTP server on 127.0.0.1 that answers each scripted route with a fixed status and body. Only for
// what the real cloud never does (failing or malformed answers) and for reading a request as it was sent.
class ScriptedHttpPeer
{
public:
    QList<HttpRequest> requests;   // of every scripted route, in arrival order

    // Before listen().
    void script(const QByteArray &method, const QString &path, int status, const QByteArray &body)
    {
        m_router.addBuffered(method, path, [this, status, body](HttpRequest request) {
            requests.append(request);
            return answer(HttpResponse::text(status, body));
        });
    }

    bool listen()
    {
        m_server = std::make_unique<HttpServer>(std::move(m_router), HttpLimits{}, QStringLiteral("[ScriptedPeer] "));
        return m_server->listen(QHostAddress::LocalHost, 0);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()); }

    QList<HttpRequest> requestsTo(const QString &path) const
    {
        QList<HttpRequest> found;
        for (const HttpRequest &request : requests) {
            if (request.path == path)
                found.append(request);
        }
        return found;
    }

private:
    static QCoro::Task<HttpResponse> answer(HttpResponse response) { co_return response; }

    HttpRouter m_router;
    std::unique_ptr<HttpServer> m_server;
};

} // namespace nv::test
