#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nv {

// Handles one request. The connection calls begin() once the head is complete, consume() for each piece of
// the body as it arrives, then finish() for the response. abort() tells a handler that the connection went
// away before finish() was called.
class HttpHandler
{
public:
    virtual ~HttpHandler() = default;

    // A response refuses the request before its body is read (no 100 Continue is sent then).
    virtual std::optional<HttpResponse> begin(const HttpRequest &request) = 0;
    // Returns false to stop reading the body; finish() then answers the failure.
    virtual bool consume(QByteArrayView data) = 0;
    virtual QCoro::Task<HttpResponse> finish() = 0;
    virtual void abort(const QString &reason) { Q_UNUSED(reason); }
};

using HttpHandlerFactory = std::function<std::unique_ptr<HttpHandler>()>;
using HttpRouteFunction = std::function<QCoro::Task<HttpResponse>(HttpRequest request)>;

// Collects a small body in memory (up to maxBodyBytes, else 413) and hands the whole request to a function.
class BufferedHttpHandler : public HttpHandler
{
public:
    BufferedHttpHandler(HttpRouteFunction function, qint64 maxBodyBytes);

    std::optional<HttpResponse> begin(const HttpRequest &request) override;
    bool consume(QByteArrayView data) override;
    QCoro::Task<HttpResponse> finish() override;

private:
    HttpRouteFunction m_function;
    qint64 m_maxBodyBytes;
    HttpRequest m_request;
    bool m_tooLarge = false;
};

} // namespace nv
