#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace nv {

// A phone waiting for a punch, as the cloud's punch-status answer names it.
struct PunchRequest
{
    QString ip;
    int port = 8765;
    bool operator==(const PunchRequest &) const = default;
};

// Nothing unless the answer is a JSON object with active true and a non-empty clientPublicIp and a port
// within 1..65535 (clientUdpPort, 8765 when absent).
std::optional<PunchRequest> parsePunchStatus(QByteArrayView body);

// The phone's port and its neighbours that NATs commonly pick next: port, port-1 above 1024, port+1 and
// port+2 while they stay below 65535, without repeats.
QList<int> punchTargetPorts(int port);

// "{a, b, c}" for the burst's log line.
QString portSetText(const QList<int> &ports);

} // namespace nv
