/*
 * Builds responses and serializes their heads. The factories set status, body and content type,
 * and setHeader replaces a header of the same name in place or appends it. serializeResponseHead
 * writes the status line and copies the headers except content-length and connection. It then
 * writes its own length and connection lines, so these always follow the body and the keep-alive
 * decision.
 */
#include "HttpResponse.h"

#include <QJsonDocument>

namespace nv {

void HttpResponse::setHeader(const QByteArray &lowerCaseName, const QByteArray &value)
{
    // Names are compared exactly, so callers pass them lower-case; "Content-Type" would be added
    // beside "content-type".
    for (auto &header : headers) {
        if (header.first == lowerCaseName) {
            header.second = value;
            return;
        }
    }
    headers.append({lowerCaseName, value});
}

HttpResponse HttpResponse::json(const QJsonObject &object, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    r.setHeader("content-type", "application/json; charset=utf-8");
    return r;
}

HttpResponse HttpResponse::error(int status, const QString &text)
{
    // Example: error(404, "no such file") gives status 404 and body {"error":"no such file"}.
    return HttpResponse::text(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact));
}

HttpResponse HttpResponse::text(int status, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.setHeader("content-type", "text/plain; charset=utf-8");
    return r;
}

HttpResponse HttpResponse::noContent()
{
    HttpResponse r;
    r.status = 204;
    return r;
}

HttpResponse HttpResponse::fileRange(const QString &path, qint64 offset, qint64 length, int status)
{
    HttpResponse r;
    r.status = status;
    r.filePath = path;
    r.fileOffset = offset;
    r.fileLength = length;
    return r;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Unlisted codes still get a well-formed status line with this generic phrase.
    default: return "Status";
    }
}

QByteArray serializeResponseHead(const HttpResponse &response, bool keepAlive)
{
    QByteArray head;
    head.reserve(256);
    head += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        if (name == "content-length" || name == "connection")
            continue;
        head += name + ": " + value + "\r\n";
    }
    // Informational (1xx) and 204 answers carry no content-length. Example: a 206 file range with
    // fileLength 500 gets "content-length: 500", taken from the range, not the empty in-memory
    // body.
    if (response.status != 204 && response.status >= 200)
        head += "content-length: " + QByteArray::number(response.bodyLength()) + "\r\n";
    head += keepAlive ? "connection: keep-alive\r\n" : "connection: close\r\n";
    head += "\r\n";
    return head;
}

} // namespace nv
