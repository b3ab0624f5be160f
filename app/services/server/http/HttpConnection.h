#pragma once

#include "FileSender.h"
#include "HttpHandler.h"
#include "HttpLimits.h"
#include "HttpRequestParser.h"
#include "HttpRouter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace nv {

using HttpRequestLogger = std::function<void(const HttpRequest &request, int status, qint64 elapsedMs)>;

// One client socket: reads requests one at a time, streams bodies into their handler, writes responses (files
// from disk as the socket drains) and keeps the connection alive between requests.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, std::shared_ptr<const HttpRouter> router, const HttpLimits &limits,
                   HttpRequestLogger logger, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Cuts the connection at once; a body in progress is aborted.
    void closeNow();

signals:
    void closed();

private:
    enum class Phase { Head, Body, Handling, Writing, Lingering, Closed };

    static QCoro::Task<> runHandler(std::shared_ptr<HttpHandler> handler, QPointer<HttpConnection> connection);
    void readInput();
    void parseInput();
    void beginRequest();
    void startHandling();
    void onHandled(HttpResponse response);
    void respond(HttpResponse response, bool bodyFullyRead);
    void handOver(const std::function<void(QTcpSocket *)> &takeOver);
    void sendFileBody();
    void onBytesWritten();
    void completeExchange();
    void startNextRequest();
    void linger();
    void refuseProtocol(int status, const QString &reason);
    void onTimeout();
    void onDisconnected();
    void abortHandler(const QString &reason);
    void armTimer(int ms);
    void announceClosed();

    QTcpSocket *m_socket;
    std::shared_ptr<const HttpRouter> m_router;
    HttpLimits m_limits;
    HttpRequestLogger m_logger;
    std::unique_ptr<HttpRequestParser> m_parser;
    std::shared_ptr<HttpHandler> m_handler;
    HttpRequest m_request;
    QByteArray m_input;
    QByteArray m_head;            // the current request's head as read, for a hand-over
    Phase m_phase = Phase::Head;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::unique_ptr<FileSender> m_fileSender;
    int m_status = 0;
    bool m_keepAlive = false;
    bool m_bodyFullyRead = false;
    bool m_closeAnnounced = false;
};

} // namespace nv
