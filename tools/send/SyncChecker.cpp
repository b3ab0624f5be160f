/*
 * Posts the described files to the check URL fixed at construction and turns the HTTP reply into
 * either a set of held keys or an error text. The network manager is only referenced, so it must
 * outlive the checker.
 */
#include "SyncChecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace nv::send {

namespace {

// The server answers from memory and one stat per file; a minute covers thousands of files on a slow disk.
constexpr int kTimeoutMs = 60000;

SyncCheckResult failure(const QString &error)
{
    SyncCheckResult result;
    result.error = error;
    return result;
}

} // namespace

SyncChecker::SyncChecker(QNetworkAccessManager &network, const QUrl &server)
    : m_network(network), m_checkUrl(syncCheckUrl(server))
{
}

QCoro::Task<SyncCheckResult> SyncChecker::check(QList<CheckItem> items)
{
    QNetworkRequest request(m_checkUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A reply that transfers nothing for the whole timeout is aborted, and readResult then sees it
    // as a reply error.
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The unique_ptr deletes the reply when check returns, after readResult has read it.
    const std::unique_ptr<QNetworkReply> reply(m_network.post(request, buildSyncCheckBody(items)));
    co_await reply.get();
    co_return readResult(*reply);
}

SyncCheckResult SyncChecker::readResult(QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply.error() != QNetworkReply::NoError || status != 200) {
        // Without any HTTP response the status attribute reads 0 and no code is prefixed; a 404
        // gives "404 " plus Qt's error text. Any status other than 200 counts as a failure.
        const QString prefix = status > 0 ? QString::number(status) + QLatin1Char(' ') : QString();
        return failure(prefix + reply.errorString());
    }
    SyncCheckResult result;
    result.existingKeys = parseExistingKeys(reply.readAll());
    if (!result.existingKeys)
        result.error = QStringLiteral("the answer is not {\"existingKeys\": [...]}");
    return result;
}

} // namespace nv::send
