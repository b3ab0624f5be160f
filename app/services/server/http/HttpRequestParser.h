#pragma once

#include "HttpLimits.h"
#include "HttpRequest.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace nv {

// Incremental HTTP/1.1 request parser. Feed it bytes; it stops after the head so the caller can decide about
// the body before any of it is consumed, then passes body bytes (plain or chunked) to the body sink.
class HttpRequestParser
{
public:
    enum class State { NeedMore, HeaderDone, MessageDone, Error };
    enum class ErrorKind { None, BadRequest, HeaderTooLarge, TooManyHeaders, SinkRefused };

    using BodySink = std::function<bool(QByteArrayView)>;

    explicit HttpRequestParser(const HttpLimits &limits);
    ~HttpRequestParser();

    // Parses from the front of data; returns how many bytes were consumed.
    qsizetype feed(QByteArrayView data);
    // Body bytes go to the sink from now on (call once HeaderDone was seen).
    void startBody(BodySink sink);

    State state() const;
    ErrorKind errorKind() const;
    QString errorText() const;
    bool keepAlive() const;
    const HttpRequest &request() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace nv
