#pragma once

#include <QStringList>

namespace nv {

// Usable IPv4 addresses of this PC in the order the system lists them (no loopback, no link-local).
QStringList getLocalIpAddresses();
// IPv6 addresses that are neither loopback nor link-local (global and unique-local), as the system gives them.
QStringList getGlobalIpv6Addresses();

} // namespace nv
