/*
 * Reads the cloud's punch-status answer into a PunchRequest and lists the ports a hole-punch burst
 * targets. It also gives that port list a text form for logging.
 */
#include "PunchRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace nv {

std::optional<PunchRequest> parsePunchStatus(QByteArrayView body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    // Only the JSON boolean true counts; "true" as a string or the number 1 gives nothing.
    if (json.value(QStringLiteral("active")) != QJsonValue(true))
        return std::nullopt;
    PunchRequest request;
    request.ip = json.value(QStringLiteral("clientPublicIp")).toString();
    const QJsonValue port = json.value(QStringLiteral("clientUdpPort"));
    if (!port.isUndefined()) {
        if (!port.isDouble())
            return std::nullopt;
        const double value = port.toDouble();
        // A fractional port inside the range is cut toward zero by int(), so 8765.9 becomes 8765.
        if (value < 1 || value >= 65536)
            return std::nullopt;
        request.port = int(value);
    }
    if (request.ip.isEmpty())
        return std::nullopt;
    return request;
}

QList<int> punchTargetPorts(int port)
{
    QList<int> ports{port};
    const auto add = [&ports](int candidate) {
        if (!ports.contains(candidate))
            ports.append(candidate);
    };
    // Example: 1025 gives {1025, 1024, 1026, 1027}, and 65533 gives {65533, 65532, 65534}. Port
    // 1024 gets no lower neighbour.
    if (port > 1024)
        add(port - 1);
    if (port < 65534)
        add(port + 1);
    if (port < 65533)
        add(port + 2);
    return ports;
}

QString portSetText(const QList<int> &ports)
{
    QStringList parts;
    for (int port : ports)
        parts.append(QString::number(port));
    // An empty list gives "{}".
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace nv
