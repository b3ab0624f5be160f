#pragma once

#include "HttpConnection.h"
#include "HttpLimits.h"
#include "HttpRouter.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>

#include <memory>

namespace nv {

// Listens on one address and serves every connection through the router, within the limits.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    HttpServer(HttpRouter router, const HttpLimits &limits, QString logPrefix, QObject *parent = nullptr);
    ~HttpServer() override;

    // False (with the reason in *error) when the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    bool isListening() const;
    quint16 serverPort() const;
    // Stops listening and cuts every open connection.
    void close();
    int connectionCount() const { return int(m_connections.size()); }

protected:
    // Makes the listening socket; a TLS server can take its place.
    virtual std::unique_ptr<QTcpServer> createListener();

private:
    void acceptPending();
    void refuseBusy(QTcpSocket *socket);
    void logRequest(const HttpRequest &request, int status, qint64 elapsedMs) const;

    std::shared_ptr<const HttpRouter> m_router;
    HttpLimits m_limits;
    QString m_logPrefix;
    std::unique_ptr<QTcpServer> m_listener;
    QSet<HttpConnection *> m_connections;
};

} // namespace nv
