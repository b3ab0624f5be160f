/*
 * Stands in for the cloud's two signalling routes on a loopback port the system picks. Announce
 * and punch-status requests are appended to the public lists in arrival order, and each
 * punch-status poll is answered with the status and body the test has set. Call listen() before
 * baseUrl(), which reads the server's port.
 */
#pragma once

#include "services/server/http/HttpLimits.h"
#include "services/server/http/HttpRouter.h"
#include "services/server/http/HttpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>

#include <memory>

namespace nv::test {

// The two signalling calls of the cloud on 127.0.0.1: records what arrives, answers punch-status as told.
class FakeCloud
{
public:
    QList<HttpRequest> announces;
    QList<HttpRequest> punchPolls;
    // Read at every poll, not copied at listen(), so a test may change the answer between polls.
    int punchStatus = 200;
    QByteArray punchBody = R"({"active":false})";

    bool listen()
    {
        HttpRouter router;
        router.addBuffered("POST", QStringLiteral("/api/p2p/announce"), [this](HttpRequest request) {
            announces.append(request);
            return answer(HttpResponse::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}));
        });
        router.addBuffered("GET", QStringLiteral("/api/p2p/punch-status"), [this](HttpRequest request) {
            punchPolls.append(request);
            HttpResponse response = HttpResponse::text(punchStatus, punchBody);
            return answer(response);
        });
        m_server = std::make_unique<HttpServer>(std::move(router), HttpLimits{}, QStringLiteral("[FakeCloud] "));
        return m_server->listen(QHostAddress::LocalHost, 0);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()); }

private:
    // Wraps a ready response in the task type that buffered routes return.
    static QCoro::Task<HttpResponse> answer(HttpResponse response) { co_return response; }
    std::unique_ptr<HttpServer> m_server;
};

} // namespace nv::test
