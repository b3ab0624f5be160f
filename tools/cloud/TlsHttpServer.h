#pragma once

#include "services/server/http/HttpServer.h"

#include <QSslConfiguration>

#include <optional>

namespace nv::cloud {

// The HTTP server behind TLS: every accepted socket has finished its handshake before HTTP sees it.
class TlsHttpServer : public HttpServer
{
    Q_OBJECT
public:
    TlsHttpServer(QSslConfiguration configuration, HttpRouter router, const HttpLimits &limits, QString logPrefix,
                  QObject *parent = nullptr);

    // A server configuration from PEM files: the certificate (and any chain after it) and its private key
    // (RSA or EC). Nothing, with the reason in *error, when either cannot be read.
    static std::optional<QSslConfiguration> loadPem(const QString &certPath, const QString &keyPath, QString *error);

protected:
    std::unique_ptr<QTcpServer> createListener() override;

private:
    QSslConfiguration m_configuration;
};

} // namespace nv::cloud
