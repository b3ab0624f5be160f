/*
 * Tracks which client owns each transfer id, with a per-client count checked against the limit,
 * plus a first-in-first-out list of clients whose Pings were passed on. Claim, release and
 * forgetClient change the owner map and the counts together.
 */
#include "RelayRoutes.h"

namespace nv::cloud {

RelayRoutes::RelayRoutes(int maxTransfersPerClient, int maxPendingPings)
    : m_maxTransfersPerClient(maxTransfersPerClient)
    , m_maxPendingPings(maxPendingPings)
{
}

bool RelayRoutes::claim(ClientId client, qint64 transferId)
{
    const auto it = m_owners.constFind(transferId);
    // For an id that already has an owner, only that owner passes and nothing is counted again, so
    // all frames of one transfer use one slot.
    if (it != m_owners.constEnd())
        return *it == client;
    // operator[] creates a zero count for a client seen for the first time.
    int &held = m_heldByClient[client];
    if (held >= m_maxTransfersPerClient)
        return false;
    ++held;
    m_owners.insert(transferId, client);
    return true;
}

std::optional<RelayRoutes::ClientId> RelayRoutes::ownerOf(qint64 transferId) const
{
    const auto it = m_owners.constFind(transferId);
    return it == m_owners.constEnd() ? std::nullopt : std::optional<ClientId>(*it);
}

void RelayRoutes::release(qint64 transferId)
{
    const auto it = m_owners.constFind(transferId);
    if (it == m_owners.constEnd())
        return;
    const auto held = m_heldByClient.find(*it);
    // A count that reaches zero is erased, so the map holds only clients that own transfers.
    if (held != m_heldByClient.end() && --*held <= 0)
        m_heldByClient.erase(held);
    m_owners.erase(it);
}

bool RelayRoutes::notePing(ClientId client)
{
    if (m_pings.size() >= m_maxPendingPings)
        return false;
    m_pings.append(client);
    return true;
}

std::optional<RelayRoutes::ClientId> RelayRoutes::takePingSender()
{
    if (m_pings.isEmpty())
        return std::nullopt;
    // The oldest waiting Ping comes first, matching the order in which the host answers.
    return m_pings.takeFirst();
}

void RelayRoutes::forgetClient(ClientId client)
{
    m_owners.removeIf([client](const auto &entry) { return entry.value() == client; });
    m_heldByClient.remove(client);
    // Drops every waiting Ping of the client, not just the first.
    m_pings.removeAll(client);
}

} // namespace nv::cloud
