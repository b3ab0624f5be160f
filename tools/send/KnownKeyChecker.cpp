/*
 * Checks one key against a sync server. isKnown posts {"hashes":[key]} and answers whether the
 * returned "existing" array contains the key. It answers nullopt on a network error or when the
 * body has no such array.
 */
#include "KnownKeyChecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace nv::send {

namespace {
// The server answers from memory; a few seconds separate a slow answer from none.
constexpr int kTimeoutMs = 5000;
} // namespace

KnownKeyChecker::KnownKeyChecker(QNetworkAccessManager &network, const QUrl &server, QObject *parent)
    : QObject(parent), m_network(network), m_checkUrl(server.resolved(QUrl(QStringLiteral("/api/check"))))
{
}

QCoro::Task<std::optional<bool>> KnownKeyChecker::isKnown(QString key)
{
    QNetworkRequest request(m_checkUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Qt's transfer timeout aborts the request after 5 s without progress.
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("hashes"), QJsonArray{key}}}).toJson(QJsonDocument::Compact);
    const std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));
    co_await reply.get();
    if (reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const QJsonValue existing = QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("existing"));
    if (!existing.isArray())
        co_return std::nullopt;
    co_return existing.toArray().contains(key);
}

} // namespace nv::send
