#include "SyncServer.h"

#include "UploadHandler.h"
#include "VaultTokenCheck.h"
#include "http/HttpServer.h"
#include "models/AppVersion.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QJsonObject>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[SyncServer] ");
}

SyncServer::SyncServer(QObject *parent)
    : QObject(parent)
{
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
    removeStaleUploadFiles();

    co_await rebuildFileIndex();

    m_http = std::make_unique<HttpServer>(buildRoutes(), m_limits, kLog);
    if (!bindListener(port)) {
        m_http.reset();
        co_return false;
    }
    // Receivers beyond HTTP (UDP, relay), router mapping, announce and punch checks start here once they exist.
    co_return true;
}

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
        if (m_http->listen(attempt.address, quint16(attempt.port), &error)) {
            if (!attempt.successLog.isEmpty())
                qInfo().noquote() << kLog + attempt.successLog.arg(m_http->serverPort());
            return true;
        }
        if (i + 1 == attempts.size())
            break;
        if (attempts[i + 1].port == 0)
            qWarning().noquote() << kLog + QStringLiteral("Fallback port %1 failed (%2), binding to auto port 0...").arg(port).arg(error);
        else
            qWarning().noquote() << kLog + QStringLiteral("Dual-stack anyIPv6 bind failed (%1), falling back to anyIPv4...").arg(error);
    }
    m_lastError = error;
    qWarning().noquote() << kLog + QStringLiteral("Auto port bind failed: %1").arg(error);
    return false;
}

QCoro::Task<> SyncServer::updateBackupPath(QString path)
{
    m_backupPath = std::move(path);
    removeStaleUploadFiles();
    co_await rebuildFileIndex();
}

QCoro::Task<> SyncServer::stop()
{
    if (m_http) {
        m_http->close();
        m_http.reset();
    }
    co_return;
}

int SyncServer::port() const { return m_http && m_http->isListening() ? m_http->serverPort() : kDefaultPort; }

bool SyncServer::isRunning() const { return m_http && m_http->isListening(); }

void SyncServer::reportTransfer(const TransferEvent &event) const
{
    if (m_onTransfer)
        m_onTransfer(event);
}

void SyncServer::recordReceivedFile(const CatalogItem &item, const QString &path, const QString &declaredSha256)
{
    if (!declaredSha256.isEmpty())
        m_knownFileKeys.insert(declaredSha256);
    m_knownFileKeys.insert(item.fileName);
    m_mediaIdToPath.insert(item.id, path);
    m_catalogFiles.removeIf([&](const CatalogItem &existing) { return existing.id == item.id; });
    m_catalogFiles.prepend(item);
}

QCoro::Task<> SyncServer::rebuildFileIndex()
{
    m_knownFileKeys.clear();
    // The catalog scan of the backup root and custom folders fills the index here.
    co_return;
}

void SyncServer::removeStaleUploadFiles() const
{
    // Left behind only by a crash mid-upload; never a complete file.
    QDir folder(uploadTempFolder(m_backupPath));
    if (m_backupPath.isEmpty() || !folder.exists())
        return;
    const auto names = folder.entryList({QStringLiteral("upload_*.part")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        folder.remove(name);
}

HttpRouter SyncServer::buildRoutes()
{
    HttpRouter router;
    router.addBuffered("GET", QStringLiteral("/api/ping"), [this](HttpRequest r) { return handlePing(std::move(r)); });
    router.add("POST", QStringLiteral("/api/upload"), [this] {
        return std::make_unique<UploadHandler>(this, m_backupPath, m_vaultToken);
    });
    return router;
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

} // namespace nv
