/*
 * Runs the PC side of sync. It owns an HTTP server whose routes answer phones and peers, and
 * starts the UDP receiver, relay tunnel, router port mapping and cloud signaling beside it.
 * start() scans the backup root and custom folders into m_catalogFiles, m_mediaIdToPath and
 * m_knownFileKeys, binds HTTP, then starts UDP and, only with a cloud URL, the cloud-facing
 * services. That catalog state is shared: receivers add to it through recordReceivedFile, and
 * handlers read it, rescanning when it is stale or empty. The catalog, thumbnail, devices, files
 * and download handlers refuse requests that lack the vault token.
 */
#include "SyncServer.h"

#include "CheckEndpoints.h"
#include "DownloadRules.h"
#include "LibraryListing.h"
#include "services/storage/NameRules.h"
#include "ExifThumbnail.h"
#include "ThumbnailService.h"
#include "UploadHandler.h"
#include "P2pSignaling.h"
#include "services/storage/EndpointSettings.h"
#include "services/storage/DesktopStorageService.h"
#include "VaultTokenCheck.h"
#include "http/HttpServer.h"
#include "NetworkAddresses.h"
#include "services/transport/RelayTunnelService.h"
#include "services/transport/RouterPortMapping.h"
#include "services/transport/UdpSyncReceiver.h"
#include "models/AppVersion.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QHostAddress>
#include <QJsonObject>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[SyncServer] ");
}

SyncServer::SyncServer(QObject *parent)
    : QObject(parent)
    , m_thumbnails(new ThumbnailService(this))
    , m_udpReceiver(new UdpSyncReceiver(this))
    , m_signaling(new P2pSignaling(this))
    , m_relayTunnel(new RelayTunnelService(this))
    , m_portMapping(new RouterPortMapping(this))
{
    // UDP and the relay tunnel both store files outside HTTP. This one callback feeds them into
    // the same catalog and key set that the HTTP routes read.
    const auto record = [this](const CatalogItem &item, const QString &path, const QString &sha256) {
        recordReceivedFile(item, path, sha256);
    };
    m_udpReceiver->setRecordReceivedFile(record);
    m_relayTunnel->setRecordReceivedFile(record);
}

SyncServer::~SyncServer()
{
    if (m_http)
        m_http->close();
}

QString SyncServer::uploadTempFolder(const QString &backupRoot) { return backupRoot + QStringLiteral("/.tmp_http"); }

QCoro::Task<bool> SyncServer::start(QString backupPath, TransferCallback onTransfer, int port, QString vaultToken)
{
    m_backupPath = std::move(backupPath);
    m_vaultToken = std::move(vaultToken);
    m_onTransfer = std::move(onTransfer);
    m_requestedPort = port;
    // Leftover part files are removed before any route exists, so no live upload can be hit.
    removeStaleUploadFiles();

    // The catalog is built before binding, so the first request already sees indexed files.
    // start() stays suspended here until the scan finishes.
    co_await rebuildFileIndex();

    // m_http must exist before bindListener calls listen on it. On failure it is dropped, so
    // isRunning() reports false and port() falls back to kDefaultPort.
    m_http = std::make_unique<HttpServer>(buildRoutes(), m_limits, kLog);
    if (!bindListener(port)) {
        m_http.reset();
        co_return false;
    }
    // UDP takes the port HTTP was asked for, not the one it got.
    const EndpointSettings endpoints = EndpointSettings::current();
    m_udpReceiver->setListenAddress(m_listenAddress);
    // Without a cloud URL nothing leaves the machine, STUN included.
    m_udpReceiver->setStunServer(endpoints.cloudEnabled() ? endpoints.stunHost : QString(), endpoints.stunPort);
    // The UDP receiver may call announce later, for example after STUN. Through the QPointer a
    // destroyed signaling object turns that call into a no-op.
    QPointer<P2pSignaling> signaling(m_signaling);
    const auto announce = [signaling] {
        if (signaling)
            signaling->announce();
    };
    // A UDP failure undoes the HTTP bind, so start() never leaves HTTP up on its own. lastError
    // then carries the receiver's reason.
    if (!m_udpReceiver->start(m_backupPath, m_knownFileKeys, announce, m_onTransfer, port, m_vaultToken)) {
        m_lastError = m_udpReceiver->lastError();
        m_http->close();
        m_http.reset();
        co_return false;
    }
    // A mapped port is only of use to phones that learn the address from the cloud; without a cloud URL the
    // server stays unexposed. The mapping is not waited for.
    if (endpoints.cloudEnabled()) {
        startRelayTunnel(endpoints.cloudBaseUrl);
        // this->port() is the port HTTP actually got, not the parameter. If 8765 was taken and the
        // port-0 attempt succeeded, the mapping uses the port the system picked.
        m_portMapping->start(this->port(), m_listenAddress, getLocalIpAddresses());
        startSignaling(endpoints.cloudBaseUrl);
    }
    co_return true;
}

void SyncServer::startRelayTunnel(const QString &cloudBaseUrl)
{
    m_relayTunnel->start(m_backupPath, m_knownFileKeys, m_onTransfer, m_vaultToken, cloudBaseUrl);
}

void SyncServer::startSignaling(const QString &cloudBaseUrl)
{
    P2pSignaling::Host host;
    // Each callback reads live state when called, so a later stop of HTTP or UDP is seen by the
    // next announce or poll without restarting signaling.
    host.isListening = [this] { return isRunning(); };
    host.httpPort = [this] { return port(); };
    host.publicUdpPort = [this] { return m_udpReceiver->publicUdpPort(); };
    host.canPunch = [this] { return m_udpReceiver->isListening(); };
    host.punch = [this](const QString &ip, int port) { m_udpReceiver->sendPunchProbes(ip, port); };
    m_signaling->start(cloudBaseUrl, m_vaultToken, std::move(host));
}

// With a null address and port 8765 the attempts are Any:8765, then AnyIPv4:8765, then AnyIPv4:0
// with no success log. With a chosen address the attempts are that address on 8765, then on 0. The
// log has the address filled in now, and its port marker is left for bindListener.
QList<BindAttempt> bindAttempts(const QHostAddress &listenAddress, int port)
{
    if (!listenAddress.isNull()) {
        const QString log = QStringLiteral("Norvale Sync Server listening on %1 port %2").arg(listenAddress.toString());
        return {{listenAddress, port, log}, {listenAddress, 0, log}};
    }
    return {{QHostAddress::Any, port, QStringLiteral("Norvale Sync Server listening on Dual-Stack (IPv6/IPv4) port %1")},
            {QHostAddress::AnyIPv4, port, QStringLiteral("Norvale Sync Server listening on IPv4 port %1")},
            {QHostAddress::AnyIPv4, 0, QString()}};
}

bool SyncServer::bindListener(int port)
{
    const QList<BindAttempt> attempts = bindAttempts(m_listenAddress, port);
    QString error;
    for (qsizetype i = 0; i < attempts.size(); ++i) {
        const BindAttempt &attempt = attempts[i];
        // The log's remaining marker gets serverPort(), the port actually bound. That differs from
        // attempt.port whenever the attempt asked for port 0.
        if (m_http->listen(attempt.address, quint16(attempt.port), &error)) {
            if (!attempt.successLog.isEmpty())
                qInfo().noquote() << kLog + attempt.successLog.arg(m_http->serverPort());
            return true;
        }
        // No warning follows the last attempt; its failure is reported below.
        if (i + 1 == attempts.size())
            break;
        // The warning is chosen by what comes next. A port-0 attempt next means the fixed port
        // failed; otherwise the dual-stack bind failed and IPv4 is next.
        if (attempts[i + 1].port == 0)
            qWarning().noquote() << kLog + QStringLiteral("Fallback port %1 failed (%2), binding to auto port 0...").arg(port).arg(error);
        else
            qWarning().noquote() << kLog + QStringLiteral("Dual-stack anyIPv6 bind failed (%1), falling back to anyIPv4...").arg(error);
    }
    // Each listen call overwrites error, so only the last attempt's message reaches lastError.
    m_lastError = error;
    qWarning().noquote() << kLog + QStringLiteral("Auto port bind failed: %1").arg(error);
    return false;
}

QCoro::Task<> SyncServer::updateBackupPath(QString path)
{
    m_backupPath = std::move(path);
    // Receivers get the new root first. The catalog and key set keep the old root's entries until
    // the rebuild below completes.
    m_udpReceiver->setBackupPath(m_backupPath);
    m_relayTunnel->setBackupPath(m_backupPath);
    removeStaleUploadFiles();
    co_await rebuildFileIndex();
}

QCoro::Task<> SyncServer::stop()
{
    m_signaling->stop();
    m_udpReceiver->stop();
    m_relayTunnel->stop();
    if (m_http) {
        m_http->close();
        m_http.reset();
    }
    co_return;
}

// When not listening this reports kDefaultPort, not the requested port. handlePing reports
// m_requestedPort in that case instead.
int SyncServer::port() const { return m_http && m_http->isListening() ? m_http->serverPort() : kDefaultPort; }

bool SyncServer::isRunning() const { return m_http && m_http->isListening(); }

void SyncServer::reportTransfer(const TransferEvent &event) const
{
    if (m_onTransfer)
        m_onTransfer(event);
}

void SyncServer::recordReceivedFile(const CatalogItem &item, const QString &path, const QString &declaredSha256)
{
    // Declared hashes and file names land in one set, so a key check can match either kind.
    if (!declaredSha256.isEmpty())
        m_knownFileKeys.insert(declaredSha256);
    m_knownFileKeys.insert(item.fileName);
    m_mediaIdToPath.insert(item.id, path);
    // Removing by id and then prepending keeps one entry per id, with the newest file first. The
    // insert above likewise replaces any earlier path for that id.
    m_catalogFiles.removeIf([&](const CatalogItem &existing) { return existing.id == item.id; });
    m_catalogFiles.prepend(item);
}

QCoro::Task<> SyncServer::rebuildFileIndex()
{
    // The key set is cleared only here, not in refreshCatalog. Ordinary refreshes therefore keep
    // hashes from recordReceivedFile and names of files since deleted, and only a full rebuild
    // drops them.
    m_knownFileKeys.clear();
    auto rebuilding = refreshCatalog();
    co_await rebuilding;
}

QCoro::Task<> SyncServer::refreshCatalog()
{
    // A second caller returns at once without waiting for the running scan, so it may go on to
    // read the old catalog.
    if (m_isRefreshingCatalog)
        co_return;
    m_isRefreshingCatalog = true;
    QList<ScanRoot> roots;
    // The backup root keeps the device name from the scan. Custom folders are flagged true and are
    // given the PC device name below.
    if (!m_backupPath.isEmpty())
        roots.append({m_backupPath, false});
    const QStringList customFolders = DesktopStorageService::getCustomFolders();
    for (const QString &folder : customFolders)
        roots.append({folder, true});

    QPointer<SyncServer> self(this);
    auto scanning = DesktopStorageService::scanMediaFilesFast(roots);
    const QList<RawScannedItem> scanned = co_await scanning;
    if (!self)
        co_return;

    // A host named desk gives "PC (desk)" for every custom-folder item.
    const QString pcDevice = QStringLiteral("PC (%1)").arg(QHostInfo::localHostName());
    QList<CatalogItem> catalog;
    QHash<QString, QString> idToPath;
    catalog.reserve(scanned.size());
    for (const RawScannedItem &file : scanned) {
        m_knownFileKeys.insert(file.fileName);
        CatalogItem item;
        item.fileName = file.fileName;
        item.device = file.isCustom ? pcDevice : file.device;
        item.folder = file.folder;
        item.sizeBytes = file.sizeBytes;
        item.lastModified = file.lastModified;
        // The id comes from device, folder, name and size. The same file keeps its id across
        // rebuilds while all four stay the same, and a change in size gives a new id.
        item.id = computeMediaId(item.device, item.folder, item.fileName, item.sizeBytes);
        item.isVideo = isVideoFileName(item.fileName);
        item.isCustomFolder = file.isCustom;
        idToPath.insert(item.id, file.path);
        catalog.append(item);
    }
    // Both are replaced as a whole. An entry added by recordReceivedFile while the scan ran
    // survives only if the scan itself found that file.
    m_catalogFiles = std::move(catalog);
    m_mediaIdToPath = std::move(idToPath);
    m_lastCatalogRefresh = QDateTime::currentDateTime();
    m_isRefreshingCatalog = false;
}

QCoro::Task<> SyncServer::ensureCatalogFresh(bool force)
{
    // A catalog refreshed 15 s ago with items is fresh. One refreshed 21 s ago, or an empty one of
    // any age, is rebuilt, so an empty backup rescans on every call.
    const bool fresh = m_lastCatalogRefresh.isValid() && !m_catalogFiles.isEmpty()
                       && m_lastCatalogRefresh.secsTo(QDateTime::currentDateTime()) <= kCatalogFreshSeconds;
    if (force || !fresh) {
        auto rebuilding = refreshCatalog();
        co_await rebuilding;
    }
}

void SyncServer::removeStaleUploadFiles() const
{
    // Left behind only by a crash mid-upload; never a complete file.
    QDir folder(uploadTempFolder(m_backupPath));
    // With an empty backup path the folder would be "/.tmp_http", so the path is checked before
    // exists().
    if (m_backupPath.isEmpty() || !folder.exists())
        return;
    // Only upload_*.part files are removed, hidden ones included. The folder and any other files
    // stay.
    const auto names = folder.entryList({QStringLiteral("upload_*.part")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        folder.remove(name);
}

HttpRouter SyncServer::buildRoutes()
{
    HttpRouter router;
    // Ping, check and sync/check answer without a token check here. The other buffered routes
    // check the token inside their handlers.
    router.addBuffered("GET", QStringLiteral("/api/ping"), [this](HttpRequest r) { return handlePing(std::move(r)); });
    router.addBuffered("POST", QStringLiteral("/api/check"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
        // Reads the live key set, so keys added by receivers after start count at once.
        co_return answerKnownKeyCheck(r.body, m_knownFileKeys);
    });
    router.addBuffered("POST", QStringLiteral("/api/sync/check"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
        co_return answerSyncCheck(r.body, m_backupPath, m_catalogFiles);
    });
    // The only route registered with add rather than addBuffered. Its factory builds a new
    // UploadHandler on each call.
    router.add("POST", QStringLiteral("/api/upload"), [this] {
        return std::make_unique<UploadHandler>(this, m_backupPath, m_vaultToken);
    });
    // Both catalog routes share handleCatalog; only timeline/catalog adds the devices list.
    router.addBuffered("GET", QStringLiteral("/api/swarm/manifest"), [this](HttpRequest r) { return handleCatalog(std::move(r), false); });
    router.addBuffered("GET", QStringLiteral("/api/timeline/catalog"), [this](HttpRequest r) { return handleCatalog(std::move(r), true); });
    router.addBuffered("GET", QStringLiteral("/api/thumbnail"), [this](HttpRequest r) { return handleThumbnail(std::move(r)); });
    router.addBuffered("GET", QStringLiteral("/api/devices"), [this](HttpRequest r) { return handleDevices(std::move(r)); });
    router.addBuffered("GET", QStringLiteral("/api/files"), [this](HttpRequest r) { return handleFiles(std::move(r)); });
    router.addBuffered("GET", QStringLiteral("/api/download"), [this](HttpRequest r) { return handleDownload(std::move(r)); });
    return router;
}

std::optional<HttpResponse> SyncServer::refuseWithoutToken(const HttpRequest &request) const
{
    // The token is accepted from either a header or the query string.
    if (hasValidVaultToken(request, m_vaultToken, TokenSource::HeaderOrQuery))
        return std::nullopt;
    return HttpResponse::error(403, QStringLiteral("Invalid vault token"));
}

// Device Phone, an empty folder and a.jpg give root/Phone/a.jpg. With folder Camera the result is
// root/Phone/Camera/a.jpg.
QString SyncServer::pathUnderRoot(const QString &device, const QString &folder, const QString &fileName) const
{
    // Names reaching here went through the naming rule: none holds a separator or is made of dots only.
    return folder.isEmpty() ? m_backupPath + '/' + device + '/' + fileName : m_backupPath + '/' + device + '/' + folder + '/' + fileName;
}

QCoro::Task<QString> SyncServer::resolveMediaId(QString id)
{
    if (id.isEmpty())
        co_return QString();
    QString path = m_mediaIdToPath.value(id);
    // An unknown id triggers a freshness check, which rescans only a stale or empty catalog. A
    // fresh catalog lacking the id yields an empty path without any scan.
    if (path.isEmpty()) {
        QPointer<SyncServer> self(this);
        auto refreshing = ensureCatalogFresh();
        co_await refreshing;
        if (!self)
            co_return QString();
        path = m_mediaIdToPath.value(id);
    }
    co_return path;
}

QCoro::Task<HttpResponse> SyncServer::handlePing(HttpRequest request)
{
    // The backup path names the user's home folder: only a caller holding the token learns it.
    const bool trusted = hasValidVaultToken(request, m_vaultToken, TokenSource::HeaderOrQuery);
    co_return HttpResponse::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("serverName"), appDisplayName()},
                                             {QStringLiteral("version"), appVersionText()},
                                             {QStringLiteral("port"), isRunning() ? port() : m_requestedPort},
                                             {QStringLiteral("backupPath"), trusted ? m_backupPath : QString()},
                                             {QStringLiteral("totalIndexedFiles"), m_knownFileKeys.size()}});
}

QCoro::Task<HttpResponse> SyncServer::handleCatalog(HttpRequest request, bool withDevices)
{
    if (auto refusal = refuseWithoutToken(request))
        co_return *refusal;
    QPointer<SyncServer> self(this);
    // Only refresh=1 forces a rescan. Any other value, or none, falls back to the 20 s rule.
    auto refreshing = ensureCatalogFresh(request.queryValue(QStringLiteral("refresh")) == QStringLiteral("1"));
    co_await refreshing;
    if (!self)
        co_return HttpResponse::error(500, QStringLiteral("server stopped"));
    QJsonArray files;
    QJsonArray devices;
    QSet<QString> seenDevices;
    for (const CatalogItem &item : std::as_const(m_catalogFiles)) {
        files.append(item.toJson());
        // devices lists distinct non-empty device names in the order first seen.
        if (withDevices && !item.device.isEmpty() && !seenDevices.contains(item.device)) {
            seenDevices.insert(item.device);
            devices.append(item.device);
        }
    }
    QJsonObject body{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("serverName"), QHostInfo::localHostName()},
                     {QStringLiteral("totalFiles"), m_catalogFiles.size()},
                     {QStringLiteral("files"), files}};
    if (withDevices)
        body.insert(QStringLiteral("devices"), devices);
    co_return HttpResponse::json(body);
}

QCoro::Task<HttpResponse> SyncServer::handleDevices(HttpRequest request)
{
    if (auto refusal = refuseWithoutToken(request))
        co_return *refusal;
    const QString root = m_backupPath;
    // The walk runs on the thread pool. The root is copied so that a backup path change during the
    // walk does not affect it.
    QFuture<DevicesListing> walking = QtConcurrent::run([root] { return listBackupDevices(root); });
    const DevicesListing listing = co_await walking;
    if (!listing.error.isEmpty())
        co_return HttpResponse::text(500, "Internal Server Error: " + listing.error.toUtf8());
    QJsonObject body{{QStringLiteral("status"), QStringLiteral("ok")},
                     {QStringLiteral("serverName"), QHostInfo::localHostName()},
                     {QStringLiteral("devices"), listing.devices}};
    // totalDevices appears only when the backup root exists.
    if (listing.rootExists)
        body.insert(QStringLiteral("totalDevices"), listing.devices.size());
    co_return HttpResponse::json(body);
}

QCoro::Task<HttpResponse> SyncServer::handleFiles(HttpRequest request)
{
    if (auto refusal = refuseWithoutToken(request))
        co_return *refusal;
    // Both names pass sanitizeName before forming a path. device is required, while folder may be
    // empty.
    const QString device = sanitizeName(request.queryValue(QStringLiteral("device")).value_or(QString()));
    const QString folder = sanitizeName(request.queryValue(QStringLiteral("folder")).value_or(QString()));
    if (device.isEmpty())
        co_return HttpResponse::error(400, QStringLiteral("Missing \"device\" parameter"));
    const QString root = m_backupPath;
    QFuture<FilesListing> walking = QtConcurrent::run([root, device, folder] { return listDeviceFiles(root, device, folder); });
    const FilesListing listing = co_await walking;
    if (!listing.error.isEmpty())
        co_return HttpResponse::error(500, listing.error);
    co_return HttpResponse::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("device"), device},
                                             {QStringLiteral("folder"), folder},
                                             {QStringLiteral("totalCount"), listing.files.size()},
                                             {QStringLiteral("files"), listing.files}});
}

QCoro::Task<HttpResponse> SyncServer::handleDownload(HttpRequest request)
{
    if (auto refusal = refuseWithoutToken(request))
        co_return *refusal;
    QString name = sanitizeName(request.queryValue(QStringLiteral("fileName")).value_or(QString()));
    QPointer<SyncServer> self(this);
    auto resolving = resolveMediaId(request.queryValue(QStringLiteral("id")).value_or(QString()));
    QString path = co_await resolving;
    if (!self)
        co_return HttpResponse::error(500, QStringLiteral("server stopped"));
    // When the id matched and no fileName was given, the download name comes from the stored path.
    if (!path.isEmpty() && name.isEmpty())
        name = QFileInfo(path).fileName();
    // A missing or unresolved id falls back to the path built from device, folder and fileName.
    if (path.isEmpty()) {
        const QString device = sanitizeName(request.queryValue(QStringLiteral("device")).value_or(QString()));
        const QString folder = sanitizeName(request.queryValue(QStringLiteral("folder")).value_or(QString()));
        if (device.isEmpty() || name.isEmpty())
            co_return HttpResponse::error(400, QStringLiteral("Missing id or device/fileName"));
        path = pathUnderRoot(device, folder, name);
    }
    const QFileInfo info(path);
    if (!info.isFile())
        co_return HttpResponse::error(404, QStringLiteral("File not found on disk"));
    const qint64 length = info.size();
    // The range is inclusive. bytes=0-99 on a 1000-byte file gives 100 bytes, status 206 and
    // content-range bytes 0-99/1000. With no usable range the whole file goes out with 200.
    const auto range = parseByteRange(request.header("range").value_or(QByteArray()), length);
    HttpResponse response = range ? HttpResponse::fileRange(path, range->first, range->second - range->first + 1, 206)
                                  : HttpResponse::fileRange(path, 0, length, 200);
    response.setHeader("content-type", mimeTypeForPath(path));
    if (range)
        response.setHeader("content-range", QStringLiteral("bytes %1-%2/%3").arg(range->first).arg(range->second).arg(length).toLatin1());
    response.setHeader("accept-ranges", "bytes");
    // The attachment name is sent only with whole-file answers.
    if (!range)
        response.setHeader("content-disposition", contentDisposition(name));
    response.setHeader("cache-control", "public, max-age=86400");
    co_return response;
}

QCoro::Task<HttpResponse> SyncServer::handleThumbnail(HttpRequest request)
{
    if (auto refusal = refuseWithoutToken(request))
        co_return *refusal;
    const QString id = request.queryValue(QStringLiteral("id")).value_or(QString());
    QPointer<SyncServer> self(this);
    auto resolving = resolveMediaId(id);
    QString path = co_await resolving;
    if (!self)
        co_return HttpResponse::error(500, QStringLiteral("server stopped"));
    QString cacheId = id;
    if (path.isEmpty()) {
        const QString device = sanitizeName(request.queryValue(QStringLiteral("device")).value_or(QString()));
        const QString folder = sanitizeName(request.queryValue(QStringLiteral("folder")).value_or(QString()));
        const QString fileName = sanitizeName(request.queryValue(QStringLiteral("fileName")).value_or(QString()));
        if (!device.isEmpty() && !fileName.isEmpty()) {
            path = pathUnderRoot(device, folder, fileName);
            // Without an id, the cache key is the first 16 hex digits of the MD5 of
            // device|folder|fileName, for example of "Phone||a.jpg" when the folder is empty. A
            // given but unresolved id is kept as the key.
            if (id.isEmpty()) {
                const QByteArray text = (device + '|' + folder + '|' + fileName).toUtf8();
                cacheId = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().left(16));
            }
        }
    }
    if (path.isEmpty())
        co_return HttpResponse::error(404, QStringLiteral("Media item not found"));
    if (!QFileInfo(path).isFile())
        co_return HttpResponse::error(404, QStringLiteral("Source file missing on disk"));
    auto making = m_thumbnails->thumbnailFor(path, cacheId, m_backupPath);
    const ThumbnailResult result = co_await making;
    // Any thumbnail status other than 200 becomes an empty noContent answer rather than an error.
    if (result.status != 200)
        co_return HttpResponse::noContent();
    HttpResponse response;
    response.body = result.bytes;
    response.setHeader("content-type", thumbnailContentType(result.bytes));
    // Caching for a year relies on cacheId naming one unchanging thumbnail.
    response.setHeader("cache-control", "public, max-age=31536000, immutable");
    co_return response;
}

} // namespace nv
