/*
 * Lists this machine's reachable addresses as text, in interface order. Addresses come only from
 * interfaces that are up and not loopback. Only addresses of the requested protocol that are not
 * loopback, link-local or null are kept.
 */
#include "NetworkAddresses.h"

#include <QNetworkInterface>

namespace nv {

namespace {

QList<QHostAddress> interfaceAddresses(QAbstractSocket::NetworkLayerProtocol protocol)
{
    QList<QHostAddress> addresses;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp) || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == protocol && !ip.isLoopback() && !ip.isLinkLocal() && !ip.isNull())
                addresses.append(ip);
        }
    }
    return addresses;
}

} // namespace

QStringList getLocalIpAddresses()
{
    QStringList out;
    for (const QHostAddress &ip : interfaceAddresses(QAbstractSocket::IPv4Protocol))
        out.append(ip.toString());
    return out;
}

QStringList getGlobalIpv6Addresses()
{
    QStringList out;
    for (QHostAddress ip : interfaceAddresses(QAbstractSocket::IPv6Protocol)) {
        // Clearing the scope id drops a "%interface" suffix from the text; ip is a copy, so the
        // list is unchanged.
        ip.setScopeId(QString());
        const QString text = ip.toString();
        // Text starting with fe80 is dropped as well.
        if (!text.toLower().startsWith(QLatin1String("fe80")))
            out.append(text);
    }
    return out;
}

} // namespace nv
