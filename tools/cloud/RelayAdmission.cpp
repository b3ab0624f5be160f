/*
 * Parses a relay connection's query into a role and a vault token, then decides admission against
 * the vault's current load and the service limits. The rules are checked in a fixed order, so the
 * first one that fails gives the refusal.
 */
#include "RelayAdmission.h"

#include "TokenRules.h"

namespace nv::cloud {

RelayAsk readRelayAsk(const QUrlQuery &query)
{
    RelayAsk ask;
    const QString role = query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
    // Any other role value, or none at all, leaves role empty, which judgeRelayAsk refuses with
    // 400.
    if (role == QLatin1String("host"))
        ask.role = RelayRole::Host;
    else if (role == QLatin1String("client"))
        ask.role = RelayRole::Client;
    ask.vaultToken = query.queryItemValue(QStringLiteral("vaultToken"), QUrl::FullyDecoded);
    return ask;
}

RelayVerdict judgeRelayAsk(const RelayAsk &ask, const RelayLoad &load, const CloudLimits &limits)
{
    if (!ask.role)
        return {400, QStringLiteral("role must be host or client")};
    if (!isUsableToken(ask.vaultToken, limits.maxTokenChars))
        return {400, QStringLiteral("Missing or invalid vaultToken")};
    // Service-wide capacity is checked before the role rules, so a full relay answers 503 even to
    // a host whose vault already has one.
    if (load.sessions >= limits.maxRelaySessions)
        return {503, QStringLiteral("Relay is full")};
    if (*ask.role == RelayRole::Host)
        return load.hostOnline ? RelayVerdict{409, QStringLiteral("A host is already connected for this vault")} : RelayVerdict{};
    if (!load.hostOnline)
        return {404, QStringLiteral("Host offline")};
    if (load.clients >= limits.maxClientsPerToken)
        return {429, QStringLiteral("Too many relay clients for this vault")};
    return {};
}

} // namespace nv::cloud
