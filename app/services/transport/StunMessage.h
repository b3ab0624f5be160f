#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace nv {

// The public address a STUN server saw for the receiver's socket.
struct UdpStunResult
{
    QString ip;     // dotted IPv4
    int port = 0;

    QString toString() const { return ip + QLatin1Char(':') + QString::number(port); }
    bool operator==(const UdpStunResult &) const = default;
};

namespace stun {

// A 20-byte Binding Request without attributes. Each transaction-id byte at offset i is
// (i * 37 + millisecond) mod 256, the millisecond within the second read afresh per byte.
QByteArray bindingRequest(const std::function<int()> &millisecondOfSecond);
QByteArray bindingRequest();

// The first IPv4 XOR-MAPPED-ADDRESS with a port other than 0 of a Binding Success Response, or nothing. The
// transaction id is not compared: the socket sends one request per start.
std::optional<UdpStunResult> parseBindingAnswer(QByteArrayView datagram);

} // namespace stun
} // namespace nv
