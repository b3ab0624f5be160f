#pragma once

#include "PunchAnswer.h"
#include "UdpTarget.h"
#include "Wakeup.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace nv::send {

class DatagramLink;

// Opens a UDP road to the PC the way a phone does, all from the link's own socket: learns the socket's public
// port (from a STUN server when one is given, else the local port, as on a path without NAT), asks the cloud
// for a punch so the PC sends probe bursts towards that port, and probes the PC's announced public address
// until the PC acknowledges. Afterwards the link points at the PC's receiver.
class PunchSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int kProbeIntervalMs = 200;
    static constexpr int kStunTries = 3;
    static constexpr int kStunWaitMs = 1500;
    static constexpr int kRequestTimeoutMs = 5000;

    struct Outcome
    {
        std::optional<PunchAnswer> answer; // set when the PC acknowledged a probe
        QString error;
    };

    // `cloudBase` is the cloud's http(s) base URL; `link` is bound already.
    PunchSession(DatagramLink &link, QNetworkAccessManager &network, QString cloudBase, QString token,
                 std::optional<UdpTarget> stunServer, QObject *parent = nullptr);

    QCoro::Task<Outcome> run();

signals:
    // What the punch went through, one line each (never with the token).
    void noticed(const QString &line);

private:
    QCoro::Task<std::optional<quint16>> publicPort(QString *error);
    QCoro::Task<std::optional<PunchAnswer>> askForPunch(quint16 publicPort, QString *error);
    QCoro::Task<QString> exchangeProbes(PunchAnswer answer);
    void onDatagram(QByteArrayView datagram, const QHostAddress &from, quint16 fromPort);

    DatagramLink &m_link;
    QNetworkAccessManager &m_network;
    QString m_cloudBase;
    QString m_token;
    std::optional<UdpTarget> m_stunServer;
    Wakeup m_datagramSeen;
    QHostAddress m_stunAddress;
    std::optional<quint16> m_stunPort; // the mapped port of the STUN answer
    QHostAddress m_pcAddress;
    quint16 m_pcPort = 0;
    QByteArray m_ack;
    bool m_acknowledged = false;
    int m_probesFromPc = 0;
};

} // namespace nv::send
