/*
 * Turns JSON request bodies into host, swarm and punch records and turns records back into JSON
 * answers. Each parser first runs readObject, which checks that the body is an object with a
 * usable vaultToken, then fills members through boundedText and the number helpers. boundedText
 * keeps only the first over-long member in the shared error string but filling goes on, so a
 * caller must check error before using the record. The answer builders compute ageMs from the now
 * they are given, clamped at zero.
 */
#include "CloudBodies.h"

#include "TokenRules.h"
#include "models/JsonValues.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace nv::cloud {

namespace {

// Used when a port member is absent, non-numeric or out of range; it matches the field defaults of
// HostRecord and SwarmMember.
constexpr int kDefaultPort = 8765;

int portOrDefault(const QJsonValue &value)
{
    const double d = value.toDouble(-1);
    return d >= 1 && d <= 65535 ? int(d) : kDefaultPort;
}

qint64 countOrZero(const QJsonValue &value)
{
    // Negative, zero, non-numeric and huge values all give 0; the upper bound stays below the
    // qint64 maximum so the conversion stays in range.
    const double d = value.toDouble(0);
    return d > 0 && d < 9.0e18 ? qint64(d) : 0;
}

// Reads the object and its token; false with the reason in *error.
bool readObject(QByteArrayView body, const BodyRules &rules, QJsonObject *object, QString *token, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &parseError);
    // A parse error and a valid document that is not an object, such as an array, both count as
    // unusable.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("Body must be a JSON object");
        return false;
    }
    *object = document.object();
    *token = object->value(QLatin1String("vaultToken")).toString();
    if (!isUsableToken(*token, rules.maxTokenChars)) {
        // Cleared so a refused body leaves no token in the result.
        token->clear();
        *error = QStringLiteral("Missing or invalid vaultToken");
        return false;
    }
    return true;
}

// The text form of a member, or an error when it is longer than the rules allow.
QString boundedText(const QJsonObject &object, const char *name, const BodyRules &rules, const QString &fallback,
                    QString *error)
{
    const QJsonValue value = object.value(QLatin1String(name));
    // Absent and null members take the fallback; anything else, numbers included, goes through
    // jsonTextForm, and the fallback is length-checked too.
    const QString text = value.isUndefined() || value.isNull() ? fallback : jsonTextForm(value);
    // Only the first over-long member is reported; the text is still returned so the later members
    // keep filling.
    if (text.size() > rules.maxFieldChars && error->isEmpty())
        *error = QStringLiteral("Member %1 is too long").arg(QLatin1String(name));
    return text;
}

} // namespace

ParsedBody<HostRecord> parseHostAnnounce(QByteArrayView body, const BodyRules &rules)
{
    ParsedBody<HostRecord> parsed;
    QJsonObject object;
    if (!readObject(body, rules, &object, &parsed.vaultToken, &parsed.error))
        return parsed;
    HostRecord &r = parsed.record;
    r.deviceName = boundedText(object, "deviceName", rules, QString(), &parsed.error);
    r.role = boundedText(object, "role", rules, QStringLiteral("host"), &parsed.error);
    r.lanAddress = boundedText(object, "lanAddress", rules, QString(), &parsed.error);
    r.ipv6Address = boundedText(object, "ipv6Address", rules, QString(), &parsed.error);
    r.wanPort = portOrDefault(object.value(QLatin1String("wanPort")));
    r.udpPort = portOrDefault(object.value(QLatin1String("udpPort")));
    r.upnpEnabled = object.value(QLatin1String("upnpEnabled")).toBool(false);
    return parsed;
}

ParsedBody<SwarmMember> parseSwarmAnnounce(QByteArrayView body, const BodyRules &rules)
{
    ParsedBody<SwarmMember> parsed;
    QJsonObject object;
    if (!readObject(body, rules, &object, &parsed.vaultToken, &parsed.error))
        return parsed;
    SwarmMember &m = parsed.record;
    m.peerId = boundedText(object, "peerId", rules, QString(), &parsed.error);
    // Checked after boundedText so an over-long peerId keeps its own message; an empty string
    // counts as missing.
    if (m.peerId.isEmpty() && parsed.error.isEmpty())
        parsed.error = QStringLiteral("Missing peerId");
    m.deviceName = boundedText(object, "deviceName", rules, QStringLiteral("Norvale Node"), &parsed.error);
    m.role = boundedText(object, "role", rules, QStringLiteral("desktop"), &parsed.error);
    m.lanAddress = boundedText(object, "lanAddress", rules, QString(), &parsed.error);
    m.ipv6Address = boundedText(object, "ipv6Address", rules, QString(), &parsed.error);
    m.wanPort = portOrDefault(object.value(QLatin1String("wanPort")));
    m.udpPort = portOrDefault(object.value(QLatin1String("udpPort")));
    m.totalFiles = countOrZero(object.value(QLatin1String("totalFiles")));
    m.totalBytes = countOrZero(object.value(QLatin1String("totalBytes")));
    return parsed;
}

ParsedBody<PunchRequest> parsePunchRequest(QByteArrayView body, const BodyRules &rules)
{
    ParsedBody<PunchRequest> parsed;
    QJsonObject object;
    if (!readObject(body, rules, &object, &parsed.vaultToken, &parsed.error))
        return parsed;
    // Unlike the announce parsers, this port is required: it is read with exactJsonInteger, and a
    // missing or out-of-range value rejects the body instead of defaulting.
    const auto port = exactJsonInteger(object.value(QLatin1String("udpPort")));
    if (!port || *port < 1 || *port > 65535) {
        parsed.error = QStringLiteral("udpPort must be a port number");
        return parsed;
    }
    parsed.record.clientUdpPort = int(*port);
    return parsed;
}

QString joinHostPort(const QString &ip, int port)
{
    return ip.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(ip).arg(port) : QStringLiteral("%1:%2").arg(ip).arg(port);
}

QJsonObject hostJson(const HostRecord &record, qint64 nowMs)
{
    // Pairs record.publicIp with the announced wanPort.
    const QString wanAddress = joinHostPort(record.publicIp, record.wanPort);
    return QJsonObject{
        {QStringLiteral("deviceName"), record.deviceName},
        {QStringLiteral("role"), record.role},
        {QStringLiteral("lanAddress"), record.lanAddress},
        {QStringLiteral("ipv6Address"), record.ipv6Address},
        {QStringLiteral("publicIp"), record.publicIp},
        {QStringLiteral("wanAddress"), wanAddress},
        {QStringLiteral("wanPort"), record.wanPort},
        {QStringLiteral("udpPort"), record.udpPort},
        {QStringLiteral("upnpEnabled"), record.upnpEnabled},
        {QStringLiteral("ageMs"), qMax<qint64>(0, nowMs - record.seenAtMs)},
    };
}

QJsonObject punchStatusJson(const std::optional<PunchRequest> &request, qint64 nowMs)
{
    // With no live request, only active:false is sent.
    if (!request)
        return QJsonObject{{QStringLiteral("active"), false}};
    return QJsonObject{
        {QStringLiteral("active"), true},
        {QStringLiteral("clientPublicIp"), request->clientIp},
        {QStringLiteral("clientUdpPort"), request->clientUdpPort},
        {QStringLiteral("ageMs"), qMax<qint64>(0, nowMs - request->askedAtMs)},
    };
}

QJsonObject swarmPeerJson(const SwarmMember &member, bool isSelf, qint64 nowMs, qint64 onlineMs)
{
    // Clamped so a record stamped after now reports 0; seen at 1000, now 76000 and onlineMs 75000
    // give ageMs 75000 and isOnline false.
    const qint64 ageMs = qMax<qint64>(0, nowMs - member.seenAtMs);
    return QJsonObject{
        {QStringLiteral("peerId"), member.peerId},
        {QStringLiteral("deviceName"), member.deviceName},
        {QStringLiteral("role"), member.role},
        {QStringLiteral("lanAddress"), member.lanAddress},
        {QStringLiteral("wanAddress"), member.wanAddress},
        {QStringLiteral("ipv6Address"), member.ipv6Address},
        {QStringLiteral("wanPort"), member.wanPort},
        {QStringLiteral("udpPort"), member.udpPort},
        {QStringLiteral("totalFiles"), member.totalFiles},
        {QStringLiteral("totalBytes"), member.totalBytes},
        {QStringLiteral("isOnline"), ageMs < onlineMs},
        {QStringLiteral("isSelf"), isSelf},
        {QStringLiteral("ageMs"), ageMs},
    };
}

} // namespace nv::cloud
