/*
 * Turns the cloud's JSON answer to a punch request into a PunchAnswer. Fields are checked in a
 * fixed order, and the first failure sets the reason text and returns nothing.
 */
#include "PunchAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace nv::send {

namespace {

constexpr int kMinActiveMs = 2000;
constexpr int kMaxActiveMs = 60000;

// An integral JSON number within 1..65535, else 0.
quint16 portOf(const QJsonValue &value)
{
    // Non-numbers, an absent value included, read as -1 and fail. 8080.5 fails the whole-number
    // test, and both 0 and 70000 fail the range.
    const double number = value.toDouble(-1);
    if (number < 1 || number > 65535 || number != double(qint64(number)))
        return 0;
    return quint16(number);
}

} // namespace

std::optional<PunchAnswer> parsePunchAnswer(QByteArrayView body, QString *error)
{
    const QJsonObject answer = QJsonDocument::fromJson(body.toByteArray()).object();
    if (answer.value(QLatin1String("status")).toString() != QLatin1String("ok")) {
        *error = QStringLiteral("the cloud's answer is not a punch answer");
        return std::nullopt;
    }
    const QJsonValue host = answer.value(QLatin1String("host"));
    if (!host.isObject()) {
        *error = QStringLiteral("no PC has announced itself for this vault token");
        return std::nullopt;
    }
    const QJsonObject pc = host.toObject();
    PunchAnswer parsed;
    parsed.hostAddress = QHostAddress(pc.value(QLatin1String("publicIp")).toString());
    parsed.udpPort = portOf(pc.value(QLatin1String("udpPort")));
    parsed.wanPort = portOf(pc.value(QLatin1String("wanPort")));
    // QHostAddress built from empty or non-IP text is null, which is how a missing publicIp is
    // caught.
    if (parsed.hostAddress.isNull()) {
        *error = QStringLiteral("the PC's public address is not an IP address");
        return std::nullopt;
    }
    if (parsed.udpPort == 0) {
        *error = QStringLiteral("the PC announced no usable UDP port");
        return std::nullopt;
    }
    const double activeMs = answer.value(QLatin1String("activeMs")).toDouble(kDefaultPunchActiveMs);
    // 500 becomes 2000, 90000 becomes 60000, and a missing value becomes 20000. The int cast drops
    // any fraction.
    parsed.activeMs = int(std::clamp<double>(activeMs, kMinActiveMs, kMaxActiveMs));
    return parsed;
}

} // namespace nv::send
