#pragma once

#include <QString>

namespace nv {

// The outside endpoints in force for this run: the stored settings, with command-line overrides on top.
// An empty cloud URL means nothing leaves the machine.
struct EndpointSettings
{
    QString cloudBaseUrl;
    QString stunHost;
    int stunPort = 19302;
    QString updatePublicKey;

    bool cloudEnabled() const { return !cloudBaseUrl.trimmed().isEmpty(); }

    static EndpointSettings current();
    // Overrides for this process only; the stored settings keep their values.
    static void overrideCloudBaseUrl(const QString &url);
    static void overrideStun(const QString &host, int port);
    static void clearOverrides();
};

} // namespace nv
