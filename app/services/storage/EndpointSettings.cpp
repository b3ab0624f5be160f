/*
 * Builds the endpoint settings for this run by reading each stored value through
 * DesktopStorageService and preferring a process-wide override wherever one was set. The overrides
 * live in one function-local static, so they persist until clearOverrides; the update key has no
 * override.
 */
#include "EndpointSettings.h"

#include "DesktopStorageService.h"

#include <optional>

namespace nv {

namespace {

struct Overrides
{
    std::optional<QString> cloudBaseUrl;
    std::optional<QString> stunHost;
    std::optional<int> stunPort;
};

Overrides &overrides()
{
    static Overrides instance;
    return instance;
}

} // namespace

EndpointSettings EndpointSettings::current()
{
    EndpointSettings s;
    // The argument of value_or is evaluated either way, so the store is read even when an override
    // is set.
    s.cloudBaseUrl = overrides().cloudBaseUrl.value_or(DesktopStorageService::getCloudBaseUrl());
    s.stunHost = overrides().stunHost.value_or(DesktopStorageService::getStunHost());
    s.stunPort = overrides().stunPort.value_or(DesktopStorageService::getStunPort());
    s.updatePublicKey = DesktopStorageService::getUpdatePublicKey();
    return s;
}

void EndpointSettings::overrideCloudBaseUrl(const QString &url) { overrides().cloudBaseUrl = url; }

void EndpointSettings::overrideStun(const QString &host, int port)
{
    overrides().stunHost = host;
    overrides().stunPort = port;
}

void EndpointSettings::clearOverrides() { overrides() = Overrides(); }

} // namespace nv
