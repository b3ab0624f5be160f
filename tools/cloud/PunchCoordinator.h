#pragma once

#include "CloudRecords.h"
#include "TokenRules.h"

#include <QHash>

#include <optional>

namespace nv::cloud {

// Phones waiting for their host to punch: the latest request per vault token, active for activeMs. Several
// polls within that time all see it, so a burst lost on the way is sent again.
class PunchCoordinator
{
public:
    PunchCoordinator(qint64 activeMs, int maxTokens);

    // Records the phone's address as seen at nowMs. False when full and the token is new.
    bool request(const TokenKey &key, PunchRequest request, qint64 nowMs);
    std::optional<PunchRequest> status(const TokenKey &key, qint64 nowMs) const;
    int purgeExpired(qint64 nowMs);
    int size() const { return int(m_requests.size()); }

private:
    bool isActive(const PunchRequest &request, qint64 nowMs) const { return nowMs - request.askedAtMs < m_activeMs; }

    qint64 m_activeMs;
    int m_maxTokens;
    QHash<TokenKey, PunchRequest> m_requests;
};

} // namespace nv::cloud
