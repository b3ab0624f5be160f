#pragma once

#include <QString>

namespace nv::cloud {

// What a host announced, and where its announce came from. Times are monotonic milliseconds.
struct HostRecord
{
    QString deviceName;
    QString role;
    QString lanAddress;
    QString ipv6Address;
    QString publicIp;
    int wanPort = 8765;
    int udpPort = 8765;
    bool upnpEnabled = false;
    qint64 seenAtMs = 0;
};

// A phone waiting for its host to punch towards it.
struct PunchRequest
{
    QString clientIp;
    int clientUdpPort = 8765;
    qint64 askedAtMs = 0;
};

// One PC of a vault's swarm.
struct SwarmMember
{
    QString peerId;
    QString deviceName;
    QString role;
    QString lanAddress;
    QString wanAddress;
    QString ipv6Address;
    int wanPort = 8765;
    int udpPort = 8765;
    qint64 totalFiles = 0;
    qint64 totalBytes = 0;
    qint64 seenAtMs = 0;
};

} // namespace nv::cloud
