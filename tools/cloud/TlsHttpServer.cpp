/*
 * Serves HTTP over TLS by swapping the base server's listener for a QSslServer built from a stored
 * configuration. loadPem builds that configuration from a PEM certificate chain and a private key
 * read first as RSA, then as EC.
 */
#include "TlsHttpServer.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>

namespace nv::cloud {

namespace {

constexpr int kTlsHandshakeTimeoutMs = 10000;

} // namespace

TlsHttpServer::TlsHttpServer(QSslConfiguration configuration, HttpRouter router, const HttpLimits &limits,
                             QString logPrefix, QObject *parent)
    : HttpServer(std::move(router), limits, std::move(logPrefix), parent)
    , m_configuration(std::move(configuration))
{
}

std::unique_ptr<QTcpServer> TlsHttpServer::createListener()
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(m_configuration);
    // A client that does not finish the handshake within 10 s is dropped before HTTP sees it.
    server->setHandshakeTimeout(kTlsHandshakeTimeoutMs);
    return server;
}

std::optional<QSslConfiguration> TlsHttpServer::loadPem(const QString &certPath, const QString &keyPath, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certPath);
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyPath, keyFile.errorString());
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    // The key algorithm must be named here, so RSA is tried and then EC. No passphrase is given,
    // so an encrypted key fails both.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted RSA or EC private key in %1").arg(keyPath);
        return std::nullopt;
    }
    // Starting from the default configuration keeps its protocol and cipher settings.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // The server does not ask clients for certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace nv::cloud
