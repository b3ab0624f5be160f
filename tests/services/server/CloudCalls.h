#pragma once

#include "CloudServer.h"
#include "support/HttpTestClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <memory>

namespace nv::test {

// The real cloud service in this process on 127.0.0.1, on a port the system picks; null when it cannot listen.
inline std::unique_ptr<cloud::CloudServer> startLocalCloud(const cloud::CloudLimits &limits)
{
    auto server = std::make_unique<cloud::CloudServer>(limits, QString());
    QString error;
    if (!server->listen(QHostAddress::LocalHost, 0, std::nullopt, &error)) {
        qWarning().noquote() << "cloud did not listen:" << error;
        return nullptr;
    }
    return server;
}

inline QString cloudUrl(const cloud::CloudServer &server) { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }

inline QJsonObject jsonOf(const HttpResult &result) { return QJsonDocument::fromJson(result.body).object(); }

inline QString tokenQuery(const QString &token)
{
    return QStringLiteral("vaultToken=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

// What a phone reads: where the vault's PC said it can be reached (404 when it never did or the record expired).
inline HttpResult announcedHost(const QString &base, const QString &token)
{
    return httpRequest("GET", base + QStringLiteral("/api/p2p/host?") + tokenQuery(token));
}

// A phone asks the vault's PC to punch towards this UDP port of the address the request comes from.
inline HttpResult askPunch(const QString &base, const QString &token, quint16 udpPort)
{
    const QJsonObject body{{QStringLiteral("vaultToken"), token}, {QStringLiteral("udpPort"), int(udpPort)}};
    return httpRequest("POST", base + QStringLiteral("/api/p2p/punch"), {{"content-type", "application/json"}},
                       QJsonDocument(body).toJson(QJsonDocument::Compact));
}

inline bool relayHostOnline(const QString &base, const QString &token)
{
    const HttpResult status = httpRequest("GET", base + QStringLiteral("/api/relay/status?") + tokenQuery(token));
    return status.status == 200 && jsonOf(status).value(QLatin1String("hostOnline")).toBool();
}

} // namespace nv::test
