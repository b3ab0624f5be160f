/*
 * Serves HTTP/1.0 and 1.1 requests on one socket, one at a time, through the phases Head, Body,
 * Handling, Writing and then Head again, Lingering or Closed. A single-shot timer is re-armed with
 * the limit of each phase, and onTimeout acts on whichever phase is current. The router's factory
 * makes one handler per request; the parser feeds it body chunks through a weak reference, and
 * runHandler awaits its answer. Responses are written whole, or their file range is streamed
 * through FileSender as the socket drains. An upgrade hands the socket, with its unread bytes, to
 * a new owner.
 */
#include "HttpConnection.h"

#include <QCoro/QCoroTask>

#include <sys/socket.h>

namespace nv {

namespace {

// After a response to a request whose body was not fully read, the socket keeps being drained for
// this long before it is closed.
constexpr int kLingerMs = 2000;

} // namespace

// Runs detached: the handler lives in this frame until it is done, and the answer reaches the connection only
// if the connection still exists.
QCoro::Task<> HttpConnection::runHandler(std::shared_ptr<HttpHandler> handler, QPointer<HttpConnection> connection)
{
    HttpResponse response;
    try {
        response = co_await handler->finish();
    } catch (const std::exception &e) {
        response = HttpResponse::text(500, QByteArray("Internal Server Error: ") + e.what());
    }
    // onHandled drops the answer when the phase is no longer Handling, for example after a close.
    if (connection)
        connection->onHandled(std::move(response));
}

HttpConnection::HttpConnection(QTcpSocket *socket, std::shared_ptr<const HttpRouter> router, const HttpLimits &limits,
                               HttpRequestLogger logger, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_router(std::move(router))
    , m_limits(limits)
    , m_logger(std::move(logger))
    , m_parser(std::make_unique<HttpRequestParser>(limits))
{
    // The connection now owns the socket, so deleting the connection deletes the socket too.
    m_socket->setParent(this);
    // A bounded read buffer lets TCP push back on a sender faster than the disk.
    m_socket->setReadBufferSize(m_limits.socketReadBufferBytes);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readInput);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    armTimer(m_limits.headerTimeoutMs);
    // Bytes that arrived before readyRead was connected bring no signal, so they are read now.
    readInput();
}

HttpConnection::~HttpConnection()
{
    // Lets a handler that is still receiving a body discard what it has so far.
    if (m_phase == Phase::Body)
        abortHandler(QStringLiteral("server closed the connection"));
}

void HttpConnection::closeNow()
{
    if (m_phase == Phase::Closed)
        return;
    if (m_phase == Phase::Body)
        abortHandler(QStringLiteral("server closed the connection"));
    m_phase = Phase::Closed;
    m_timer.stop();
    m_fileSender.reset();
    // abort drops any unsent output, unlike disconnectFromHost.
    m_socket->abort();
    announceClosed();
}

void HttpConnection::announceClosed()
{
    if (m_closeAnnounced)
        return;
    m_closeAnnounced = true;
    emit closed();
}

void HttpConnection::armTimer(int ms) { m_timer.start(ms); }

void HttpConnection::readInput()
{
    if (m_phase == Phase::Lingering) {
        m_socket->readAll();
        return;
    }
    if (m_phase != Phase::Head && m_phase != Phase::Body)
        return; // bytes stay in the socket until the current response is out
    m_input += m_socket->readAll();
    parseInput();
}

void HttpConnection::parseInput()
{
    while (!m_input.isEmpty() && (m_phase == Phase::Head || m_phase == Phase::Body)) {
        // Elapsed time starts with the first byte of a request, not when the connection or the
        // previous exchange ended.
        if (m_phase == Phase::Head && !m_elapsed.isValid())
            m_elapsed.start();
        // feed reports how many bytes it took; while in Head those bytes are kept in m_head, so
        // handOver can give them back.
        const qsizetype used = m_parser->feed(m_input);
        if (m_phase == Phase::Head)
            m_head.append(m_input.constData(), used);
        m_input.remove(0, used);
        const auto state = m_parser->state();
        if (state == HttpRequestParser::State::Error) {
            if (m_phase == Phase::Body && m_parser->errorKind() == HttpRequestParser::ErrorKind::SinkRefused) {
                // The handler stopped reading (a write error, a body too large): it answers, then the connection closes.
                m_bodyFullyRead = false;
                startHandling();
            } else if (m_phase == Phase::Body) {
                // The handler is aborted and dropped before the 400 goes out with a close.
                abortHandler(QStringLiteral("malformed request body: %1").arg(m_parser->errorText()));
                m_handler.reset();
                refuseProtocol(400, m_parser->errorText());
            } else {
                const bool tooLarge = m_parser->errorKind() == HttpRequestParser::ErrorKind::HeaderTooLarge
                                      || m_parser->errorKind() == HttpRequestParser::ErrorKind::TooManyHeaders;
                refuseProtocol(tooLarge ? 431 : 400, m_parser->errorText());
            }
            return;
        }
        if (state == HttpRequestParser::State::HeaderDone && m_phase == Phase::Head) {
            beginRequest();
            // After beginRequest the rest of the input is body, or respond() has left Head and the
            // loop ends.
            continue;
        }
        if (state == HttpRequestParser::State::MessageDone && m_phase == Phase::Body) {
            m_bodyFullyRead = true;
            startHandling();
            return;
        }
        // The parser needs more bytes than m_input holds; the next readyRead continues.
        if (used == 0)
            break;
        // Each accepted chunk re-arms the idle timer, so the limit measures silence and not the
        // body's total time.
        if (m_phase == Phase::Body)
            armTimer(m_limits.bodyIdleTimeoutMs);
    }
    // When the parser reaches MessageDone with no input left over, the loop above ends without
    // seeing it.
    if (m_phase == Phase::Body && m_parser->state() == HttpRequestParser::State::MessageDone) {
        m_bodyFullyRead = true;
        startHandling();
    }
}

void HttpConnection::beginRequest()
{
    m_request = m_parser->request();
    m_request.peerAddress = m_socket->peerAddress();
    m_request.peerPort = m_socket->peerPort();
    // Versions are numbered as 10 and 11; anything else is answered 505 and the connection closes.
    if (m_request.version < 10 || m_request.version > 11) {
        refuseProtocol(505, QStringLiteral("unsupported HTTP version"));
        return;
    }
    const HttpHandlerFactory factory = m_router->match(m_request.method, m_request.path);
    if (!factory) {
        // A request with a body is not kept alive, because its body was never read;
        // completeExchange then lingers.
        respond(HttpResponse::text(404, "Route not found"), !m_request.hasBody());
        return;
    }
    m_handler = std::shared_ptr<HttpHandler>(factory());
    if (auto refusal = m_handler->begin(m_request)) {
        m_handler.reset();
        respond(std::move(*refusal), !m_request.hasBody());
        return;
    }
    // The 100 goes out only once the handler has accepted the request, so a client that waits for
    // it sends no body for a refusal.
    if (m_request.expectsContinue() && m_request.hasBody())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_phase = Phase::Body;
    armTimer(m_limits.bodyIdleTimeoutMs);
    // The sink does not keep the handler alive; once m_handler is reset, it refuses the next
    // chunk.
    std::weak_ptr<HttpHandler> handler = m_handler;
    m_parser->startBody([handler](QByteArrayView data) {
        const auto h = handler.lock();
        return h && h->consume(data);
    });
}

void HttpConnection::startHandling()
{
    m_phase = Phase::Handling;
    // No timer runs while the handler works, however long finish() takes.
    m_timer.stop();
    runHandler(m_handler, this);
}

void HttpConnection::onHandled(HttpResponse response)
{
    // Reset even when the answer is dropped, so the handler dies with the runHandler frame.
    m_handler.reset();
    if (m_phase != Phase::Handling)
        return;
    respond(std::move(response), m_bodyFullyRead);
}

void HttpConnection::respond(HttpResponse response, bool bodyFullyRead)
{
    if (response.takeOver) {
        // Only a request without a body, other than HEAD, can be handed over; otherwise a 400 with
        // a close is sent.
        if (!m_request.hasBody() && m_request.method != "HEAD") {
            handOver(response.takeOver);
            return;
        }
        // A body was read already and cannot be given back.
        response = HttpResponse::error(400, QStringLiteral("Upgrade request with a body"));
        response.closeConnection = true;
    }
    m_status = response.status;
    m_bodyFullyRead = bodyFullyRead;
    const bool headOnly = m_request.method == "HEAD";
    // A HEAD request gets only the head, so no file is opened for it.
    if (!response.filePath.isEmpty() && !headOnly) {
        m_fileSender = FileSender::open(response.filePath, response.fileOffset, response.fileLength, m_socket);
        if (!m_fileSender) {
            response = HttpResponse::text(500, "Internal Server Error: cannot read the file");
            m_status = 500;
        } else {
            connect(m_fileSender.get(), &FileSender::writable, this, &HttpConnection::onBytesWritten);
        }
    }
    // Kept alive only when the body was consumed, the response allows it and the parser reports
    // that the client asked for it.
    m_keepAlive = bodyFullyRead && !response.closeConnection && m_parser->keepAlive();
    m_phase = Phase::Writing;
    armTimer(m_limits.writeIdleTimeoutMs);
    m_socket->write(serializeResponseHead(response, m_keepAlive));
    if (!headOnly && response.filePath.isEmpty())
        m_socket->write(response.body);
    sendFileBody();
}

void HttpConnection::handOver(const std::function<void(QTcpSocket *)> &takeOver)
{
    if (m_logger)
        m_logger(m_request, 101, m_elapsed.isValid() ? m_elapsed.elapsed() : 0);
    m_phase = Phase::Closed;
    m_timer.stop();
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    // The socket no longer signals this connection and is not deleted with it.
    socket->disconnect(this);
    socket->setParent(nullptr);
    // The new owner reads the request as the client sent it: push back the head and anything after it.
    const QByteArray unread = m_head + m_input;
    m_input.clear();
    // Pushed back last byte first, so the new owner reads them in order: "GET" is pushed back as
    // T, E, G and read as G, E, T.
    for (qsizetype i = unread.size(); i-- > 0;)
        socket->ungetChar(unread.at(i));
    // closed is emitted before takeOver runs, so listeners see the end of this connection first.
    announceClosed();
    takeOver(socket);
}

void HttpConnection::sendFileBody()
{
    if (!m_fileSender)
        return;
    switch (m_fileSender->send()) {
    case FileSender::Progress::Sending:
        return;
    case FileSender::Progress::Done:
        m_fileSender.reset();
        return;
    case FileSender::Progress::FileEnded:
        // The file shrank or vanished under us: the response ends short, and only a close tells the client.
        m_fileSender.reset();
        // With keep-alive off, completeExchange closes the connection once the short response is
        // written.
        m_keepAlive = false;
        return;
    case FileSender::Progress::PeerGone:
        closeNow();
        return;
    }
}

// Called on the socket's bytesWritten and when the file sender finds room in the socket again.
void HttpConnection::onBytesWritten()
{
    if (m_phase != Phase::Writing)
        return;
    armTimer(m_limits.writeIdleTimeoutMs);
    sendFileBody();
    // The exchange ends only when no file range is left and the socket has written everything it
    // holds.
    if (m_phase == Phase::Writing && !m_fileSender && m_socket->bytesToWrite() == 0)
        completeExchange();
}

void HttpConnection::completeExchange()
{
    if (m_logger)
        m_logger(m_request, m_status, m_elapsed.isValid() ? m_elapsed.elapsed() : 0);
    if (m_keepAlive) {
        startNextRequest();
    } else if (!m_bodyFullyRead && m_socket->state() == QAbstractSocket::ConnectedState) {
        linger();
    } else {
        m_phase = Phase::Closed;
        m_socket->disconnectFromHost();
    }
}

void HttpConnection::startNextRequest()
{
    // A fresh parser for each request; m_input is kept, since it may already hold the next
    // request.
    m_parser = std::make_unique<HttpRequestParser>(m_limits);
    m_request = HttpRequest();
    m_head.clear();
    m_elapsed.invalidate();
    m_status = 0;
    m_phase = Phase::Head;
    armTimer(m_limits.headerTimeoutMs);
    // Bytes already in the socket bring no new readyRead.
    readInput();
    if (m_phase == Phase::Head && !m_input.isEmpty())
        parseInput();
}

void HttpConnection::linger()
{
    // Stop sending but keep reading for a moment, so an unread body does not reset the connection before the
    // client has read the answer.
    m_phase = Phase::Lingering;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->readAll();
    armTimer(kLingerMs);
}

void HttpConnection::refuseProtocol(int status, const QString &reason)
{
    if (m_logger) {
        // When the head never completed, whatever the parser has collected is logged, with "-" for
        // a missing method.
        HttpRequest request = m_request.method.isEmpty() ? m_parser->request() : m_request;
        if (request.method.isEmpty())
            request.method = "-";
        m_logger(request, status, 0);
    }
    Q_UNUSED(reason);
    // With the method cleared, respond() never treats a refused HEAD request as HEAD, so the
    // reason is written as the body.
    m_request.method.clear();
    HttpResponse response = HttpResponse::text(status, reasonPhrase(status));
    response.closeConnection = true;
    // The body counts as unread, so no keep-alive; a still-connected client is drained by linger()
    // after the answer.
    respond(std::move(response), false);
}

void HttpConnection::onTimeout()
{
    switch (m_phase) {
    case Phase::Head:
        // No byte of a new request has arrived, so the connection is closed without an answer
        // instead of with a 408.
        if (m_input.isEmpty() && !m_elapsed.isValid()) {
            m_phase = Phase::Closed;
            m_socket->disconnectFromHost(); // idle keep-alive connection
        } else {
            refuseProtocol(408, QStringLiteral("request head timed out"));
        }
        break;
    case Phase::Body:
        abortHandler(QStringLiteral("request body timed out"));
        m_handler.reset();
        refuseProtocol(408, QStringLiteral("request body timed out"));
        break;
    case Phase::Writing:
    case Phase::Lingering:
        // A client that stops reading our output, or stays silent while we linger, is dropped
        // without a response.
        closeNow();
        break;
    case Phase::Handling:
    case Phase::Closed:
        break;
    }
}

void HttpConnection::onDisconnected()
{
    if (m_phase == Phase::Body)
        abortHandler(QStringLiteral("connection closed by the client"));
    // Closed is not entered a second time; the file sender is still dropped and closed is emitted
    // at most once.
    if (m_phase != Phase::Closed) {
        m_phase = Phase::Closed;
        m_timer.stop();
    }
    m_fileSender.reset();
    announceClosed();
}

void HttpConnection::abortHandler(const QString &reason)
{
    if (m_handler)
        m_handler->abort(reason);
}

} // namespace nv
