#pragma once

#include "CloudLimits.h"

#include <QString>
#include <QUrlQuery>

#include <optional>

namespace nv::cloud {

enum class RelayRole { Host, Client };

// What a relay connection asks for: "?role=host|client&vaultToken=...".
struct RelayAsk
{
    std::optional<RelayRole> role;
    QString vaultToken;
};

RelayAsk readRelayAsk(const QUrlQuery &query);

// The state of the asked vault's relay and of the whole service at the moment of asking.
struct RelayLoad
{
    bool hostOnline = false;
    int clients = 0;
    int sessions = 0;
};

// 0 admits; otherwise the HTTP status of the refusal and its reason.
struct RelayVerdict
{
    int status = 0;
    QString reason;
};

// One host per vault (the first keeps its place), clients only while the host is there and within the limits.
RelayVerdict judgeRelayAsk(const RelayAsk &ask, const RelayLoad &load, const CloudLimits &limits);

} // namespace nv::cloud
