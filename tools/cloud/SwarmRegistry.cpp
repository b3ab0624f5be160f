/*
 * Keeps, for each vault token, the list of announced members with the newest first. Members whose
 * last announce is older than the lifetime are pruned on announce, on read and on purge. A new
 * token is refused only when the table is still full after a purge.
 */
#include "SwarmRegistry.h"

#include <algorithm>

namespace nv::cloud {

SwarmRegistry::SwarmRegistry(qint64 lifetimeMs, int maxTokens, int maxMembers)
    : m_lifetimeMs(lifetimeMs)
    , m_maxTokens(maxTokens)
    , m_maxMembers(maxMembers)
{
}

bool SwarmRegistry::announce(const TokenKey &key, SwarmMember member, qint64 nowMs)
{
    if (!m_vaults.contains(key) && m_vaults.size() >= m_maxTokens && (purgeExpired(nowMs), m_vaults.size() >= m_maxTokens))
        return false;
    member.seenAtMs = nowMs;
    QList<SwarmMember> &list = m_vaults[key];
    // Removing the same peer id first makes a repeat announce move the member to the front instead
    // of duplicating it.
    list.removeIf([&](const SwarmMember &m) { return m.peerId == member.peerId || !isLive(m, nowMs); });
    // The list is kept most recent first, so the longest-silent member is at the back.
    while (!list.isEmpty() && list.size() >= m_maxMembers)
        list.removeLast();
    list.prepend(std::move(member));
    return true;
}

QList<SwarmMember> SwarmRegistry::members(const TokenKey &key, qint64 nowMs) const
{
    // Filtering a copy lets this const method skip expired members without changing the stored
    // list.
    QList<SwarmMember> live = m_vaults.value(key);
    live.removeIf([&](const SwarmMember &m) { return !isLive(m, nowMs); });
    return live;
}

int SwarmRegistry::purgeExpired(qint64 nowMs)
{
    int removed = 0;
    for (auto it = m_vaults.begin(); it != m_vaults.end();) {
        removed += int(it->removeIf([&](const SwarmMember &m) { return !isLive(m, nowMs); }));
        // Tokens whose lists become empty are erased, which frees slots for announce.
        it = it->isEmpty() ? m_vaults.erase(it) : std::next(it);
    }
    return removed;
}

} // namespace nv::cloud
