/*
 * Keeps the latest punch request for each token, stamped with the time it was asked, and answers
 * polls only while that request is younger than the active window. A full table is purged of stale
 * entries before a new token is refused.
 */
#include "PunchCoordinator.h"

namespace nv::cloud {

PunchCoordinator::PunchCoordinator(qint64 activeMs, int maxTokens)
    : m_activeMs(activeMs)
    , m_maxTokens(maxTokens)
{
}

bool PunchCoordinator::request(const TokenKey &key, PunchRequest request, qint64 nowMs)
{
    // Replacing the request of a known token never counts against the cap. The comma expression
    // purges only when the table is full, then checks the size again, so a new token is refused
    // only if no entry has expired.
    if (!m_requests.contains(key) && m_requests.size() >= m_maxTokens
        && (purgeExpired(nowMs), m_requests.size() >= m_maxTokens))
        return false;
    request.askedAtMs = nowMs;
    m_requests.insert(key, std::move(request));
    return true;
}

std::optional<PunchRequest> PunchCoordinator::status(const TokenKey &key, qint64 nowMs) const
{
    const auto it = m_requests.constFind(key);
    // Stale entries are hidden here but stay stored until a purge. With activeMs 30000 and a
    // request asked at 1000, the request is returned up to nowMs 30999.
    if (it == m_requests.constEnd() || !isActive(*it, nowMs))
        return std::nullopt;
    return *it;
}

int PunchCoordinator::purgeExpired(qint64 nowMs)
{
    return int(m_requests.removeIf([&](const auto &entry) { return !isActive(entry.value(), nowMs); }));
}

} // namespace nv::cloud
