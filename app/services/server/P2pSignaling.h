#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace nv {

// Tells the cloud how this PC can be reached (every 30 s and on demand) and polls it every 2 s for a phone
// waiting for a hole punch. Runs only with a cloud URL.
class P2pSignaling : public QObject
{
    Q_OBJECT
public:
    // What the server knows at the moment of each call.
    struct Host
    {
        std::function<bool()> isListening;
        std::function<int()> httpPort;
        std::function<int()> publicUdpPort;
        std::function<bool()> canPunch;                        // the UDP socket is open
        std::function<void(const QString &ip, int port)> punch;
    };

    explicit P2pSignaling(QObject *parent = nullptr);
    ~P2pSignaling() override;

    void setPeriods(std::chrono::milliseconds announce, std::chrono::milliseconds punchPoll);
    void setTimeouts(std::chrono::milliseconds announce, std::chrono::milliseconds punchPoll);

    // Announces at once, then periodically, and starts the punch poll. A base that is not an http(s) URL
    // starts nothing.
    void start(const QString &cloudBaseUrl, const QString &vaultToken, Host host);
    void stop();

    // One announcement; also the receiver's callback after STUN.
    void announce();
    // One punch-status poll.
    void checkPunchStatus();

signals:
    void announceFinished(bool sent);

private:
    void onPunchReply(QNetworkReply *reply);

    QNetworkAccessManager *m_network;
    QTimer m_announceTimer;
    QTimer m_punchTimer;
    std::chrono::milliseconds m_announceTimeout{5000};
    std::chrono::milliseconds m_punchTimeout{3000};
    QString m_baseUrl;
    QString m_vaultToken;
    Host m_host;
    bool m_running = false;
};

} // namespace nv
