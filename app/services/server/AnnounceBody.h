#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nv {

// What the cloud is told about how this PC can be reached.
struct AnnounceFacts
{
    QString vaultToken;
    QString deviceName;
    QStringList ipv4Addresses;   // in the system's order
    QStringList ipv6Addresses;
    int httpPort = 8765;
    int udpPort = 8765;
};

// The first IPv6 address in brackets with the port, or "" without one.
QString announcedIpv6Address(const AnnounceFacts &facts);

// The announce body as compact JSON with its members in the fixed order the cloud reads them in.
QByteArray announceBody(const AnnounceFacts &facts);

} // namespace nv
