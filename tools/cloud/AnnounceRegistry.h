#pragma once

#include "CloudRecords.h"
#include "TokenRules.h"

#include <QHash>

#include <optional>

namespace nv::cloud {

// The last announce of each host, by vault token, forgotten lifetimeMs after it arrived.
class AnnounceRegistry
{
public:
    AnnounceRegistry(qint64 lifetimeMs, int maxTokens);

    // Stores the record as seen at nowMs. False when the registry is full and the token is new.
    bool announce(const TokenKey &key, HostRecord record, qint64 nowMs);
    std::optional<HostRecord> find(const TokenKey &key, qint64 nowMs) const;
    // Drops what has expired; returns how many records went.
    int purgeExpired(qint64 nowMs);
    int size() const { return int(m_hosts.size()); }

private:
    bool isLive(const HostRecord &record, qint64 nowMs) const { return nowMs - record.seenAtMs < m_lifetimeMs; }

    qint64 m_lifetimeMs;
    int m_maxTokens;
    QHash<TokenKey, HostRecord> m_hosts;
};

} // namespace nv::cloud
