/*
 * Holds one stamped record per token key; lookups hide records past the lifetime, and purging
 * deletes them so they stop counting against the cap.
 */
#include "AnnounceRegistry.h"

namespace nv::cloud {

AnnounceRegistry::AnnounceRegistry(qint64 lifetimeMs, int maxTokens)
    : m_lifetimeMs(lifetimeMs)
    , m_maxTokens(maxTokens)
{
}

bool AnnounceRegistry::announce(const TokenKey &key, HostRecord record, qint64 nowMs)
{
    // Only a new key on a full table purges, via the comma operator, and is refused if still full;
    // known keys overwrite.
    if (!m_hosts.contains(key) && m_hosts.size() >= m_maxTokens && (purgeExpired(nowMs), m_hosts.size() >= m_maxTokens))
        return false;
    record.seenAtMs = nowMs;
    m_hosts.insert(key, std::move(record));
    return true;
}

std::optional<HostRecord> AnnounceRegistry::find(const TokenKey &key, qint64 nowMs) const
{
    const auto it = m_hosts.constFind(key);
    if (it == m_hosts.constEnd() || !isLive(*it, nowMs))
        return std::nullopt;
    return *it;
}

int AnnounceRegistry::purgeExpired(qint64 nowMs)
{
    return int(m_hosts.removeIf([&](const auto &entry) { return !isLive(entry.value(), nowMs); }));
}

} // namespace nv::cloud
