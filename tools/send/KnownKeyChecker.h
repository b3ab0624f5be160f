#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace nv::send {

// Asks a sync server's POST /api/check whether it knows one key (a file name or a declared SHA-256).
class KnownKeyChecker : public QObject
{
    Q_OBJECT
public:
    KnownKeyChecker(QNetworkAccessManager &network, const QUrl &server, QObject *parent = nullptr);

    // nullopt when the server gave no usable answer.
    QCoro::Task<std::optional<bool>> isKnown(QString key);

private:
    QNetworkAccessManager &m_network;
    QUrl m_checkUrl;
};

} // namespace nv::send
