/*
 * Runs the sync provider without a window. start applies the backup folder, creates a
 * DesktopSyncProvider on the requested port and address, and waits for its initialized signal.
 * onInitialized then either reports the server ready or exits with code 1. Termination signals
 * lead to a coroutine that shuts the provider down once and exits the event loop with code 0.
 */
#include "HeadlessRunner.h"

#include "services/platform/TerminationSignals.h"
#include "services/server/SyncServer.h"
#include "state/DesktopSyncProvider.h"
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
    , m_signals(new TerminationSignals(this))
{
    // Connected in the constructor, so a signal that arrives before start still stops the process.
    connect(m_signals, &TerminationSignals::terminationRequested, this, [this](int number) { shutdown(number); });
}

HeadlessRunner::~HeadlessRunner() = default;

void HeadlessRunner::start()
{
    if (!applyBackupDirectory()) {
        QCoreApplication::exit(1);
        return;
    }
    if (!EndpointSettings::current().cloudEnabled())
        qInfo().noquote() << kLog + QStringLiteral("No cloud URL set: announce, relay, hole punching, router mapping, swarm and updates stay off");
    DesktopSyncProvider::Options modelOptions;
    modelOptions.port = m_options.port.value_or(SyncServer::kDefaultPort);
    if (m_options.listenAddress)
        modelOptions.listenAddress = QHostAddress(*m_options.listenAddress);
    // A child of this runner, so it is destroyed along with it.
    m_model = new DesktopSyncProvider(modelOptions, this);
    // A static function, so the callback holds no pointer to the runner.
    m_model->setOnFileReceived(&HeadlessRunner::logReceived);
    connect(m_model, &DesktopSyncProvider::initialized, this, &HeadlessRunner::onInitialized);
}

bool HeadlessRunner::applyBackupDirectory()
{
    if (!m_options.backupDir)
        return true;
    QString error;
    if (DesktopStorageService::setBackupDirectoryPath(QDir(*m_options.backupDir).absolutePath(), &error))
        return true;
    qCritical().noquote() << kLog + QStringLiteral("cannot use the backup folder %1: %2").arg(*m_options.backupDir, error);
    return false;
}

void HeadlessRunner::onInitialized()
{
    if (!m_model->isServerRunning()) {
        qCritical().noquote() << kLog + QStringLiteral("Sync server failed to start: %1").arg(m_model->syncServer()->lastError());
        QCoreApplication::exit(1);
        return;
    }
    qInfo().noquote() << kLog + QStringLiteral("Headless mode ready, backup folder %1, HTTP listening on port %2")
                                    .arg(QDir::toNativeSeparators(m_model->backupPath()))
                                    .arg(m_model->port());
}

// m_stopping makes repeated signals return at once, so the model is shut down only once; without a
// model the process exits straight away.
QCoro::Task<> HeadlessRunner::shutdown(int signalNumber)
{
    if (m_stopping)
        co_return;
    m_stopping = true;
    qInfo().noquote() << kLog + QStringLiteral("Signal %1 received, stopping").arg(signalNumber);
    if (m_model) {
        auto stopping = m_model->shutdown();
        co_await stopping;
    }
    qInfo().noquote() << kLog + QStringLiteral("Stopped");
    QCoreApplication::exit(0);
}

void HeadlessRunner::logReceived(const TransferEvent &event)
{
    qInfo().noquote() << kLog + QStringLiteral("Received %1 (%2)").arg(event.label, event.fileSizeFormatted());
}

} // namespace nv
