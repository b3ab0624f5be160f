/*
 * Wraps Boost.Beast's basic_parser to fill an HttpRequest from a byte stream. Each feed() pushes
 * bytes through put() and then recomputes a state. Parsing starts non-eager, so put() stops at the
 * end of the head. The caller then calls startBody() with a sink, and eager parsing hands every
 * plain or chunked body piece to that sink. Beast errors, the header-count check and a refusing
 * sink all end in the Error state, with a kind and text naming the check that failed.
 */
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include "HttpRequestParser.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <limits>

namespace nv {

namespace http = boost::beast::http;

class HttpRequestParser::Impl final : public http::basic_parser<true>
{
public:
    explicit Impl(const HttpLimits &limits)
        : m_maxHeaderCount(limits.maxHeaderCount)
    {
        // Exceeding this byte limit makes Beast report header_limit, which fail() maps to
        // HeaderTooLarge.
        header_limit(limits.maxHeaderBytes);
        // An explicit limit: "none" refuses every body in this Boost version.
        body_limit(std::numeric_limits<std::uint64_t>::max());
        // Non-eager: put() returns once the head is complete and leaves body bytes unconsumed, so
        // HeaderDone is seen before any body reaches a sink.
        eager(false);
    }

    HttpRequest request;
    BodySink sink;
    State state = State::NeedMore;
    ErrorKind errorKind = ErrorKind::None;
    QString errorText;

    qsizetype feed(QByteArrayView data)
    {
        // Once finished or failed, nothing more is consumed; returning 0 leaves the remaining
        // bytes with the caller.
        if (state == State::Error || state == State::MessageDone)
            return 0;
        boost::system::error_code ec;
        const std::size_t used = put(boost::asio::const_buffer(data.data(), std::size_t(data.size())), ec);
        // need_more is no failure: the bytes so far are a valid prefix. used may be less than
        // offered, and the caller must keep the rest and feed it again with more data.
        if (ec == http::error::need_more) {
            updateState();
            return qsizetype(used);
        }
        if (ec) {
            fail(ec);
            return qsizetype(used);
        }
        updateState();
        return qsizetype(used);
    }

private:
    void updateState()
    {
        // The head is reported before anything else, even for a message without a body.
        if (!sink && is_header_done())
            state = State::HeaderDone;
        else if (is_done())
            state = State::MessageDone;
    }

    void fail(const boost::system::error_code &ec)
    {
        state = State::Error;
        if (errorKind == ErrorKind::None) {
            // Kind and text are set only if no check set them yet. So a header-count or sink
            // refusal, which also raise Beast codes, keeps its own kind.
            errorKind = ec == http::error::header_limit ? ErrorKind::HeaderTooLarge : ErrorKind::BadRequest;
            errorText = QString::fromStdString(ec.message());
        }
    }

    std::size_t deliver(std::string_view body, boost::system::error_code &ec)
    {
        // Returning 0 with an error code stops Beast; the kind is set first, so fail() keeps
        // SinkRefused.
        if (sink && !sink(QByteArrayView(body.data(), qsizetype(body.size())))) {
            errorKind = ErrorKind::SinkRefused;
            errorText = QStringLiteral("body refused by handler");
            ec = http::error::body_limit;
            return 0;
        }
        return body.size();
    }

    void on_request_impl(http::verb, std::string_view methodText, std::string_view target, int version,
                         boost::system::error_code &) override
    {
        request.method = QByteArray(methodText.data(), qsizetype(methodText.size()));
        request.target = QByteArray(target.data(), qsizetype(target.size()));
        request.version = version;
        parseRequestTarget(request.target, &request.path, &request.query);
    }

    // Required by the base interface; this parser is built for requests only, so Beast never calls
    // it.
    void on_response_impl(int, std::string_view, int, boost::system::error_code &) override {}

    void on_field_impl(http::field, std::string_view name, std::string_view value, boost::system::error_code &ec) override
    {
        // Checked before appending: with a limit of 100, the 101st field fails the request.
        if (request.headers.size() >= m_maxHeaderCount) {
            errorKind = ErrorKind::TooManyHeaders;
            errorText = QStringLiteral("too many header fields");
            ec = http::error::header_limit;
            return;
        }
        request.headers.append({QByteArray(name.data(), qsizetype(name.size())).toLower(),
                                QByteArray(value.data(), qsizetype(value.size()))});
    }

    void on_header_impl(boost::system::error_code &) override
    {
        request.chunked = chunked();
        // Empty for chunked or length-less messages, which leaves contentLength unset.
        const auto length = content_length();
        if (length)
            request.contentLength = quint64(*length);
    }

    void on_body_init_impl(boost::optional<std::uint64_t> const &, boost::system::error_code &) override {}

    std::size_t on_body_impl(std::string_view body, boost::system::error_code &ec) override { return deliver(body, ec); }

    void on_chunk_header_impl(std::uint64_t, std::string_view, boost::system::error_code &) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, boost::system::error_code &ec) override
    {
        return deliver(body, ec);
    }

    void on_finish_impl(boost::system::error_code &) override {}

    int m_maxHeaderCount;
};

HttpRequestParser::HttpRequestParser(const HttpLimits &limits)
    : d(std::make_unique<Impl>(limits))
{
}

HttpRequestParser::~HttpRequestParser() = default;

qsizetype HttpRequestParser::feed(QByteArrayView data) { return d->feed(data); }

void HttpRequestParser::startBody(BodySink sink)
{
    d->sink = std::move(sink);
    // Eager mode lets later put() calls run through the whole body. The state is reset here
    // because, with a sink set, updateState no longer reports HeaderDone. A message already
    // complete goes straight to MessageDone.
    d->eager(true);
    d->state = d->is_done() ? State::MessageDone : State::NeedMore;
}

HttpRequestParser::State HttpRequestParser::state() const { return d->state; }
HttpRequestParser::ErrorKind HttpRequestParser::errorKind() const { return d->errorKind; }
QString HttpRequestParser::errorText() const { return d->errorText; }
bool HttpRequestParser::keepAlive() const { return d->keep_alive(); }
const HttpRequest &HttpRequestParser::request() const { return d->request; }

} // namespace nv
