#include "RouterPortMapping.h"

#include <QDebug>
#include <QFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>

namespace nv {

namespace {

const QString kLog = QStringLiteral("[UPnP] ");

struct MappingKind
{
    const char *protocol;
    const char *description;
};
constexpr MappingKind kMappings[] = {{"TCP", "Norvale Desktop Sync"}, {"UDP", "Norvale Desktop Sync UDP"}};

struct MappingRequest
{
    int port = 0;
    QString internalClient;
    QString rootDescriptionUrl; // empty: discover on the LAN
};

struct MappingOutcome
{
    bool mapped = false;
    QString reason; // why not, when not mapped
};

// Router calls wait seconds on the network; they must not hold the shared pool's few threads, which finish
// uploads.
Q_GLOBAL_STATIC(QThreadPool, routerWorkers)

QString upnpError(int code)
{
    const char *name = strupnperror(code);
    return name ? QStringLiteral("%1 %2").arg(code).arg(QString::fromLatin1(name)) : QString::number(code);
}

// The router's control point as the library fills it in; freed with it.
struct Gateway
{
    UPNPUrls urls;
    IGDdatas data;
    Gateway()
    {
        std::memset(&urls, 0, sizeof urls);
        std::memset(&data, 0, sizeof data);
    }
    ~Gateway() { FreeUPNPUrls(&urls); }
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;
};

// Empty when a router with a WAN connection service was found.
QString findGateway(const QString &rootDescriptionUrl, Gateway &gateway)
{
    char lanAddress[64] = {};
    if (!rootDescriptionUrl.isEmpty()) {
        const QByteArray url = rootDescriptionUrl.toUtf8();
        if (UPNP_GetIGDFromUrl(url.constData(), &gateway.urls, &gateway.data, lanAddress, sizeof lanAddress) != 1)
            return QStringLiteral("no router answered at %1").arg(rootDescriptionUrl);
        if (gateway.data.first.servicetype[0] == '\0')
            return QStringLiteral("the device at %1 offers no WAN connection service").arg(rootDescriptionUrl);
        return {};
    }
    int error = UPNPDISCOVER_SUCCESS;
    UPNPDev *devices = upnpDiscover(RouterPortMapping::kDiscoveryDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
        if (error != UPNPDISCOVER_SUCCESS)
            return QStringLiteral("router discovery failed (error %1)").arg(error);
        return QStringLiteral("no router answered the discovery on the local network");
    }
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    const int found = UPNP_GetValidIGD(devices, &gateway.urls, &gateway.data, lanAddress, sizeof lanAddress, wanAddress,
                                       sizeof wanAddress);
    const bool usable = found >= 1 && found <= 3;
#else
    const int found = UPNP_GetValidIGD(devices, &gateway.urls, &gateway.data, lanAddress, sizeof lanAddress);
    // 2: a router that reports its WAN link down still takes mappings.
    const bool usable = found == 1 || found == 2;
#endif
    freeUPNPDevlist(devices);
    if (!usable)
        return QStringLiteral("no Internet gateway among the UPnP devices that answered");
    return {};
}

// Empty when the router took the mapping and holds it for this PC.
QString addMapping(const Gateway &gateway, const MappingKind &kind, int port, const QByteArray &client)
{
    const QByteArray portText = QByteArray::number(port);
    const char *control = gateway.urls.controlURL;
    const char *service = gateway.data.first.servicetype;
    const int added = UPNP_AddPortMapping(control, service, portText.constData(), portText.constData(), client.constData(),
                                          kind.description, kind.protocol, nullptr, "0");
    if (added != UPNPCOMMAND_SUCCESS)
        return QStringLiteral("the %1 mapping failed (%2)").arg(QLatin1String(kind.protocol), upnpError(added));
    // The library counts any answer without a UPnP error as success (an HTTP 500 with no body included); the
    // router's own table says whether the mapping exists.
    char heldClient[16] = {};
    char heldPort[6] = {};
    char description[80] = {};
    char enabled[4] = {};
    char lease[16] = {};
    const int read = UPNP_GetSpecificPortMappingEntry(control, service, portText.constData(), kind.protocol, nullptr,
                                                      heldClient, heldPort, description, enabled, lease);
    if (read != UPNPCOMMAND_SUCCESS)
        return QStringLiteral("the router did not confirm the %1 mapping (%2)").arg(QLatin1String(kind.protocol), upnpError(read));
    if (client != heldClient || portText != heldPort || qstrcmp(enabled, "1") != 0)
        return QStringLiteral("the router holds the %1 mapping as %2:%3 (enabled: %4)")
            .arg(QLatin1String(kind.protocol), QLatin1String(heldClient), QLatin1String(heldPort), QLatin1String(enabled));
    return {};
}

// Runs on a router worker: blocking calls only, nothing of the server.
MappingOutcome mapOnRouter(const MappingRequest &request)
{
    Gateway gateway;
    const QString missing = findGateway(request.rootDescriptionUrl, gateway);
    if (!missing.isEmpty())
        return {false, missing};
    const QByteArray client = request.internalClient.toLatin1();
    QStringList failures;
    for (const MappingKind &kind : kMappings) {
        const QString failure = addMapping(gateway, kind, request.port, client);
        if (!failure.isEmpty())
            failures.append(failure);
    }
    return {failures.isEmpty(), failures.join(QStringLiteral("; "))};
}

// Runs detached: holds its request by value and reaches the owner only through the guard.
QCoro::Task<bool> attempt(MappingRequest request, QPointer<RouterPortMapping> owner)
{
    // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    QFuture<MappingOutcome> work = QtConcurrent::run(routerWorkers(), [request] { return mapOnRouter(request); });
    const MappingOutcome outcome = co_await work;
    if (outcome.mapped)
        qInfo().noquote() << kLog + QStringLiteral("Successfully ensured router port mapping (TCP+UDP): %1 -> %2:%1")
                                        .arg(request.port)
                                        .arg(request.internalClient);
    else
        qWarning().noquote() << kLog + QStringLiteral("Port mapping notice: ") + outcome.reason;
    if (owner)
        emit owner->finished(outcome.mapped);
    co_return outcome.mapped;
}

} // namespace

QString portMappingClient(const QStringList &localIpv4)
{
    return localIpv4.isEmpty() ? QStringLiteral("192.168.1.1") : localIpv4.first();
}

bool mayDiscoverRouter(const QHostAddress &listenAddress, const QStringList &localIpv4)
{
    return !listenAddress.isLoopback() && !localIpv4.isEmpty();
}

RouterPortMapping::RouterPortMapping(QObject *parent)
    : QObject(parent)
{
}

void RouterPortMapping::start(int port, const QHostAddress &listenAddress, const QStringList &localIpv4)
{
    // A given description URL names the router, so nothing is multicast and the rule does not apply.
    if (m_rootDescriptionUrl.isEmpty() && !mayDiscoverRouter(listenAddress, localIpv4)) {
        const QString reason = listenAddress.isLoopback()
                                   ? QStringLiteral("the server listens on %1 only; nothing to map").arg(listenAddress.toString())
                                   : QStringLiteral("no local IPv4 address; nothing to map");
        qInfo().noquote() << kLog + QStringLiteral("Port mapping notice: ") + reason;
        emit finished(false);
        return;
    }
    ensure(port, portMappingClient(localIpv4));
}

QCoro::Task<bool> RouterPortMapping::ensure(int port, QString internalClient)
{
    return attempt({port, std::move(internalClient), m_rootDescriptionUrl}, this);
}

} // namespace nv
