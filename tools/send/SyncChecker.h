#pragma once

#include "SyncCheck.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace nv::send {

struct SyncCheckResult
{
    std::optional<QSet<QString>> existingKeys; // nullopt when the check failed
    QString error;                             // why it failed
};

// Asks a sync server's /api/sync/check which of the described files it already holds.
class SyncChecker
{
public:
    SyncChecker(QNetworkAccessManager &network, const QUrl &server);

    QCoro::Task<SyncCheckResult> check(QList<CheckItem> items);

private:
    static SyncCheckResult readResult(QNetworkReply &reply);

    QNetworkAccessManager &m_network;
    QUrl m_checkUrl;
};

} // namespace nv::send
