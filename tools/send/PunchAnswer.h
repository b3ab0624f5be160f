#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace nv::send {

// What the cloud's answer to a punch request tells the phone about its PC.
struct PunchAnswer
{
    QHostAddress hostAddress; // the PC's public address, where its UDP receiver is probed
    quint16 udpPort = 0;      // the PC's public UDP port
    quint16 wanPort = 0;      // the PC's HTTP port as seen from outside; 0 when not given
    int activeMs = 0;         // how long the PC keeps answering the request with probe bursts
};

inline constexpr int kDefaultPunchActiveMs = 20000;

// Reads {"status":"ok", "activeMs", "host": {"publicIp", "udpPort", "wanPort", ...}}. Nothing, with the reason,
// when the body is no such object, no PC has announced itself (host null), or the host's public address is
// not an IP address or its UDP port is outside 1..65535. activeMs falls back to 20 s and stays within 2..60 s.
std::optional<PunchAnswer> parsePunchAnswer(QByteArrayView body, QString *error);

} // namespace nv::send
