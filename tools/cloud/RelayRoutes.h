#pragma once

#include <QHash>
#include <QList>

#include <optional>

namespace nv::cloud {

// Which client each of the host's replies belongs to: transfers are owned by the client whose frames named
// them first, and Pongs answer Pings in the order the Pings were passed on.
class RelayRoutes
{
public:
    using ClientId = quint64;

    RelayRoutes(int maxTransfersPerClient, int maxPendingPings);

    // The transfer is (or becomes) this client's. False when another client holds it or this one holds its limit.
    bool claim(ClientId client, qint64 transferId);
    std::optional<ClientId> ownerOf(qint64 transferId) const;
    void release(qint64 transferId);
    // False when too many Pings wait already: that Ping is not passed on.
    bool notePing(ClientId client);
    // Who the next Pong is for; nothing when no Ping waits.
    std::optional<ClientId> takePingSender();
    // A client went away: its transfers and waiting Pings are forgotten.
    void forgetClient(ClientId client);
    int transferCount() const { return int(m_owners.size()); }

private:
    int m_maxTransfersPerClient;
    int m_maxPendingPings;
    QHash<qint64, ClientId> m_owners;
    QHash<ClientId, int> m_heldByClient;
    QList<ClientId> m_pings;
};

} // namespace nv::cloud
