/*
 * Builds the announce JSON by hand, one member at a time, so the keys keep their written order.
 * The LAN address falls back to loopback when no IPv4 address is known.
 */
#include "AnnounceBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace nv {

namespace {

// One member as JSON text; QJsonObject would sort the keys.
QByteArray member(const char *key, const QJsonValue &value)
{
    // Wrapping the value in an array lets QJsonDocument encode any value, and then the brackets
    // are cut off: "abc" gives ["abc"] and then "abc"; 8765 gives [8765] and then 8765.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return '"' + QByteArray(key) + "\":" + text.mid(1, text.size() - 2);
}

} // namespace

QString announcedIpv6Address(const AnnounceFacts &facts)
{
    if (facts.ipv6Addresses.isEmpty())
        return {};
    return QLatin1Char('[') + facts.ipv6Addresses.first() + QStringLiteral("]:") + QString::number(facts.httpPort);
}

QByteArray announceBody(const AnnounceFacts &facts)
{
    const QString lan = facts.ipv4Addresses.isEmpty() ? QStringLiteral("127.0.0.1") : facts.ipv4Addresses.first();
    const QList<QByteArray> members{
        member("vaultToken", facts.vaultToken),
        member("deviceName", facts.deviceName),
        member("role", QStringLiteral("host")),
        member("lanAddress", lan + QLatin1Char(':') + QString::number(facts.httpPort)),
        member("ipv6Address", announcedIpv6Address(facts)),
        member("wanPort", facts.httpPort),
        member("udpPort", facts.udpPort),
        member("upnpEnabled", true),
    };
    QByteArray body = "{";
    for (qsizetype i = 0; i < members.size(); ++i)
        body += (i ? "," : "") + members[i];
    return body + '}';
}

} // namespace nv
