#pragma once

#include <QString>

namespace nv {

// Compact JSON {"serverUrl","vaultToken","serverName"} that a phone scans to pair with this PC.
QString buildPairingPayload(const QString &ip, int port, const QString &vaultToken, const QString &serverName);
// The first non-loopback IPv4 address of an interface that is up, else "127.0.0.1".
QString firstLocalIpv4();
// The text as a QR code drawn with block characters for a terminal (light modules as full blocks).
QString renderTerminalQr(const QString &text);

} // namespace nv
