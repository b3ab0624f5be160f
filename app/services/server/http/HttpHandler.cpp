/*
 * Implements the buffered handler: begin() refuses a declared length over the limit before any
 * body is read, consume() appends each piece to the stored request until the limit would be
 * passed, and finish() answers 413 or passes the whole request to the route function.
 */
#include "HttpHandler.h"

namespace nv {

BufferedHttpHandler::BufferedHttpHandler(HttpRouteFunction function, qint64 maxBodyBytes)
    : m_function(std::move(function))
    , m_maxBodyBytes(maxBodyBytes)
{
}

std::optional<HttpResponse> BufferedHttpHandler::begin(const HttpRequest &request)
{
    // With no declared length, only consume() can enforce the limit.
    if (request.contentLength && *request.contentLength > quint64(m_maxBodyBytes))
        return HttpResponse::error(413, QStringLiteral("Request body too large"));
    m_request = request;
    return std::nullopt;
}

bool BufferedHttpHandler::consume(QByteArrayView data)
{
    // Example: limit 100, 90 bytes held, a 20-byte piece arrives; 110 > 100, so the piece is
    // dropped and reading stops.
    if (m_request.body.size() + data.size() > m_maxBodyBytes) {
        m_tooLarge = true;
        return false;
    }
    m_request.body.append(data.data(), data.size());
    return true;
}

QCoro::Task<HttpResponse> BufferedHttpHandler::finish()
{
    if (m_tooLarge)
        co_return HttpResponse::error(413, QStringLiteral("Request body too large"));
    // The function outlives this frame's suspension points only through its own copy.
    auto function = m_function;
    co_return co_await function(std::move(m_request));
}

} // namespace nv
