#pragma once

#include <QtGlobal>

namespace nv::cloud {

// Every bound of the service in one place; the command line overrides the ones an operator may need to tune.
struct CloudLimits
{
    // Records
    qint64 announceLifetimeMs = 120000;      // a host announces every 30 s: four missed rounds forget it
    qint64 punchActiveMs = 20000;            // how long a phone's punch request stays visible to its host
    qint64 swarmLifetimeMs = 600000;         // peers stay listed (as offline) for a while after they stop
    qint64 swarmOnlineMs = 75000;            // what the desktop counts as online; the answer's isOnline
    int maxTokens = 100000;                  // distinct vault tokens per registry
    int maxSwarmMembersPerToken = 64;        // beyond this the longest-silent member is dropped
    qint64 maxJsonBodyBytes = 16 * 1024;
    int maxTokenChars = 256;
    int maxFieldChars = 256;                 // any other text member of a record

    // Relay
    qint64 maxFrameBytes = 1024 * 1024;      // a 64 KiB chunk with its header fits many times over
    int maxClientsPerToken = 8;
    int maxRelaySessions = 2000;             // hosts and clients together, over all tokens
    qint64 relayIdleMs = 60000;              // hosts ping every 25 s
    qint64 maxQueuedBytes = 64LL * 1024 * 1024; // unsent bytes towards one peer before its sender is cut
    int maxTransfersPerClient = 4096;        // transfer ids one client may hold at once
    int maxPendingPings = 256;               // pings of one relay waiting for the host's Pong

    // HTTP
    int maxHttpConnections = 1024;
};

} // namespace nv::cloud
