/*
 * Splits the text at its last colon into a host and a port, removes the brackets around an IPv6
 * host, and rejects a host or port it cannot read unambiguously.
 */
#include "UdpTarget.h"

namespace nv::send {

std::optional<UdpTarget> parseUdpTarget(const QString &text)
{
    // The last colon is taken so "[::1]:8080" yields "[::1]" here. A colon at index 0 means the
    // host is empty; no colon gives -1. Both are rejected.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt; // an IPv6 address needs brackets, or the port is ambiguous
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (host.isEmpty() || !ok || port == 0 || port > 65535)
        return std::nullopt;
    return UdpTarget{host, quint16(port)};
}

} // namespace nv::send
