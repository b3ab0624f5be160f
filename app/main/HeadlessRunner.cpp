#include "HeadlessRunner.h"

#include "services/platform/TerminationSignals.h"
#include "services/server/SyncServer.h"
#include "services/storage/DesktopStorageService.h"
#include "services/storage/EndpointSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHostAddress>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[Main] ");
}

HeadlessRunner::HeadlessRunner(const CommandLineOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_server(new SyncServer(this))
    , m_signals(new TerminationSignals(this))
{
    connect(m_signals, &TerminationSignals::terminationRequested, this, [this](int number) { shutdown(number); });
}

HeadlessRunner::~HeadlessRunner() = default;

void HeadlessRunner::start() { run(); }

QCoro::Task<> HeadlessRunner::run()
{
    if (m_options.backupDir) {
        QString error;
        if (!DesktopStorageService::setBackupDirectoryPath(QDir(*m_options.backupDir).absolutePath(), &error)) {
            qCritical().noquote() << kLog + QStringLiteral("cannot use the backup folder %1: %2").arg(*m_options.backupDir, error);
            QCoreApplication::exit(1);
            co_return;
        }
    }
    const QString backupPath = DesktopStorageService::getBackupDirectoryPath();
    const QString token = DesktopStorageService::getOrCreateVaultToken();
    if (!EndpointSettings::current().cloudEnabled())
        qInfo().noquote() << kLog + QStringLiteral("No cloud URL set: announce, relay, hole punching, swarm and updates stay off");
    qInfo().noquote() << kLog + QStringLiteral("Headless mode, backup folder %1").arg(QDir::toNativeSeparators(backupPath));

    if (m_options.listenAddress)
        m_server->setListenAddress(QHostAddress(*m_options.listenAddress));
    auto starting = m_server->start(backupPath, &HeadlessRunner::logTransfer, m_options.port.value_or(SyncServer::kDefaultPort), token);
    const bool started = co_await starting;
    if (!started) {
        qCritical().noquote() << kLog + QStringLiteral("Sync server failed to start: %1").arg(m_server->lastError());
        QCoreApplication::exit(1);
        co_return;
    }
    qInfo().noquote() << kLog + QStringLiteral("Headless mode ready, HTTP listening on port %1").arg(m_server->port());
}

QCoro::Task<> HeadlessRunner::shutdown(int signalNumber)
{
    if (m_stopping)
        co_return;
    m_stopping = true;
    qInfo().noquote() << kLog + QStringLiteral("Signal %1 received, stopping").arg(signalNumber);
    co_await m_server->stop();
    qInfo().noquote() << kLog + QStringLiteral("Stopped");
    QCoreApplication::exit(0);
}

void HeadlessRunner::logTransfer(const TransferEvent &event)
{
    switch (event.status) {
    case TransferStatus::completed:
        qInfo().noquote() << kLog + QStringLiteral("Received %1 (%2)").arg(event.label, event.fileSizeFormatted());
        break;
    case TransferStatus::failed:
        qWarning().noquote() << kLog + QStringLiteral("Failed %1: %2").arg(event.label, event.errorMessage.value_or(QString()));
        break;
    default:
        break;
    }
}

} // namespace nv
