#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace nv {

// The internal client the router forwards to: the first local IPv4 address, or the usual router-side
// address when the PC has none.
QString portMappingClient(const QStringList &localIpv4);

// Whether looking for a router on the LAN is allowed. Discovery multicasts to every device of the
// network, so it never runs for a server kept on loopback (tests listen on 127.0.0.1) nor for a PC
// without a local IPv4 address (there is no LAN to ask and no address to map to).
bool mayDiscoverRouter(const QHostAddress &listenAddress, const QStringList &localIpv4);

// One attempt per server start to have the home router forward the sync port (TCP, then UDP) to this PC.
// The router work runs on its own worker thread and never touches this object; mappings are never removed.
class RouterPortMapping : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDiscoveryDelayMs = 2000;

    explicit RouterPortMapping(QObject *parent = nullptr);

    // Ask the router whose root description is at this URL instead of discovering one on the LAN.
    void setRootDescriptionUrl(const QString &url) { m_rootDescriptionUrl = url; }
    QString rootDescriptionUrl() const { return m_rootDescriptionUrl; }

    // Starts one attempt for port without waiting for it; finished() tells the outcome (at once when the
    // rule above leaves nothing to attempt).
    void start(int port, const QHostAddress &listenAddress, const QStringList &localIpv4);
    // One attempt: true when the router holds both mappings of port to internalClient.
    QCoro::Task<bool> ensure(int port, QString internalClient);

signals:
    void finished(bool mapped);

private:
    QString m_rootDescriptionUrl;
};

} // namespace nv
