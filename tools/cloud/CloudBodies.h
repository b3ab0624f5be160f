#pragma once

#include "CloudRecords.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nv::cloud {

// Request bodies as the service reads them. Each parse fills the token and the record, or says why not in
// error (answered as 400). Ports outside 1..65535 fall back to 8765, as the desktop's own defaults do.
struct BodyRules
{
    int maxTokenChars = 256;
    int maxFieldChars = 256;
};

template<typename Record>
struct ParsedBody
{
    QString vaultToken;
    Record record;
    QString error;          // empty when the body was usable
};

ParsedBody<HostRecord> parseHostAnnounce(QByteArrayView body, const BodyRules &rules);
ParsedBody<SwarmMember> parseSwarmAnnounce(QByteArrayView body, const BodyRules &rules);
// A phone's punch request: its token and the UDP port its own STUN query found (required).
ParsedBody<PunchRequest> parsePunchRequest(QByteArrayView body, const BodyRules &rules);

// "ip:port", with an IPv6 address in brackets.
QString joinHostPort(const QString &ip, int port);

// Answers.
QJsonObject hostJson(const HostRecord &record, qint64 nowMs);
QJsonObject punchStatusJson(const std::optional<PunchRequest> &request, qint64 nowMs);
QJsonObject swarmPeerJson(const SwarmMember &member, bool isSelf, qint64 nowMs, qint64 onlineMs);

} // namespace nv::cloud
