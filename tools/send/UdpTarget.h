#pragma once

#include <QString>

#include <optional>

namespace nv::send {

struct UdpTarget
{
    QString host; // a name or an address, without brackets
    quint16 port = 0;
};

// "HOST:PORT", "1.2.3.4:PORT" or "[IPv6]:PORT"; nullopt when the host is missing or the port is not 1 to 65535.
std::optional<UdpTarget> parseUdpTarget(const QString &text);

} // namespace nv::send
