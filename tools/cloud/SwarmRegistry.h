#pragma once

#include "CloudRecords.h"
#include "TokenRules.h"

#include <QHash>
#include <QList>

namespace nv::cloud {

// The PCs of each vault, by peer id. A member is listed until lifetimeMs after its last announce; a vault
// keeps at most maxMembers, dropping the longest-silent one for a newcomer.
class SwarmRegistry
{
public:
    SwarmRegistry(qint64 lifetimeMs, int maxTokens, int maxMembers);

    // Stores the member as seen at nowMs. False when full and the token is new.
    bool announce(const TokenKey &key, SwarmMember member, qint64 nowMs);
    // The live members of a vault, most recently seen first.
    QList<SwarmMember> members(const TokenKey &key, qint64 nowMs) const;
    int purgeExpired(qint64 nowMs);
    int tokenCount() const { return int(m_vaults.size()); }

private:
    bool isLive(const SwarmMember &member, qint64 nowMs) const { return nowMs - member.seenAtMs < m_lifetimeMs; }

    qint64 m_lifetimeMs;
    int m_maxTokens;
    int m_maxMembers;
    QHash<TokenKey, QList<SwarmMember>> m_vaults;
};

} // namespace nv::cloud
