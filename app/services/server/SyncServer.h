#pragma once

#include "http/HttpLimits.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/HttpRouter.h"
#include "models/CatalogItem.h"
#include "models/TransferEvent.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace nv {

class HttpServer;
class P2pSignaling;
class RelayTunnelService;
class RouterPortMapping;
class ThumbnailService;
class UdpSyncReceiver;

using TransferCallback = std::function<void(const TransferEvent &)>;

// One bind to try: where, and the log line that reports success ("" for none).
struct BindAttempt
{
    QHostAddress address;
    int port = 0;
    QString successLog;
};

// The binds to try in order: dual stack, then IPv4, then a free port; or, for one chosen address, that
// address on the port and then on a free port.
QList<BindAttempt> bindAttempts(const QHostAddress &listenAddress, int port);

// The PC's HTTP API for phones and peer PCs. Owns the catalog and the set of known file keys.
class SyncServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 8765;

    explicit SyncServer(QObject *parent = nullptr);
    ~SyncServer() override;

    // Builds the catalog, then binds (dual stack, then IPv4, then a free port). Returns false, with the reason
    // in lastError(), when even the last bind fails.
    QCoro::Task<bool> start(QString backupPath, TransferCallback onTransfer, int port, QString vaultToken);
    QCoro::Task<> updateBackupPath(QString path);
    QCoro::Task<> stop();

    int port() const;
    bool isRunning() const;
    QString lastError() const { return m_lastError; }
    QString backupPath() const { return m_backupPath; }
    UdpSyncReceiver *udpReceiver() const { return m_udpReceiver; }
    P2pSignaling *signaling() const { return m_signaling; }
    RelayTunnelService *relayTunnel() const { return m_relayTunnel; }
    RouterPortMapping *portMapping() const { return m_portMapping; }

    const QSet<QString> &knownFileKeys() const { return m_knownFileKeys; }
    QSet<QString> &knownFileKeysRef() { return m_knownFileKeys; }
    const QList<CatalogItem> &catalogFiles() const { return m_catalogFiles; }
    QString pathForMediaId(const QString &id) const { return m_mediaIdToPath.value(id); }

    // Rebuilds the catalog from a scan of the backup root and the custom folders; returns at once when a
    // rebuild is already running.
    QCoro::Task<> refreshCatalog();
    // Rebuilds unless the catalog is non-empty and at most 20 s old (or force is set).
    QCoro::Task<> ensureCatalogFresh(bool force = false);
    static constexpr int kCatalogFreshSeconds = 20;

    // Used by the receivers: one event to the transfer callback, and a stored file into the catalog.
    void reportTransfer(const TransferEvent &event) const;
    void recordReceivedFile(const CatalogItem &item, const QString &path, const QString &declaredSha256);

    void setHttpLimits(const HttpLimits &limits) { m_limits = limits; }
    // Listen on this address only instead of every address (a null address means every address).
    void setListenAddress(const QHostAddress &address) { m_listenAddress = address; }
    // Folder of in-flight HTTP uploads under a backup root.
    static QString uploadTempFolder(const QString &backupRoot);

private:
    HttpRouter buildRoutes();
    bool bindListener(int port);
    void startRelayTunnel(const QString &cloudBaseUrl);
    void startSignaling(const QString &cloudBaseUrl);
    void removeStaleUploadFiles() const;
    QCoro::Task<> rebuildFileIndex();
    std::optional<HttpResponse> refuseWithoutToken(const HttpRequest &request) const;
    QString pathUnderRoot(const QString &device, const QString &folder, const QString &fileName) const;
    QCoro::Task<QString> resolveMediaId(QString id);

    QCoro::Task<HttpResponse> handlePing(HttpRequest request);
    QCoro::Task<HttpResponse> handleCatalog(HttpRequest request, bool withDevices);
    QCoro::Task<HttpResponse> handleDevices(HttpRequest request);
    QCoro::Task<HttpResponse> handleFiles(HttpRequest request);
    QCoro::Task<HttpResponse> handleDownload(HttpRequest request);
    QCoro::Task<HttpResponse> handleThumbnail(HttpRequest request);

    std::unique_ptr<HttpServer> m_http;
    ThumbnailService *m_thumbnails;
    UdpSyncReceiver *m_udpReceiver;
    P2pSignaling *m_signaling;
    RelayTunnelService *m_relayTunnel;
    RouterPortMapping *m_portMapping;
    HttpLimits m_limits;
    QString m_backupPath;
    QString m_vaultToken;
    TransferCallback m_onTransfer;
    int m_requestedPort = kDefaultPort;
    QString m_lastError;
    QHostAddress m_listenAddress;
    QSet<QString> m_knownFileKeys;
    QList<CatalogItem> m_catalogFiles;
    QHash<QString, QString> m_mediaIdToPath;
    QDateTime m_lastCatalogRefresh;
    bool m_isRefreshingCatalog = false;
};

} // namespace nv
