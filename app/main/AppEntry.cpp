// The exported entry of data/app.so: the host calls it with the command line (UTF-8, without the program
// path) and runs the event loop when it returns kRunEventLoop.
#include "CommandLine.h"
#include "HeadlessRunner.h"
#include "LogSink.h"
#include "state/PairingPayload.h"
#include "models/AppVersion.h"
#include "services/server/SyncServer.h"
#include "services/storage/DesktopStorageService.h"
#include "services/storage/EndpointSettings.h"
#include "ui/WindowedStart.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostInfo>

#include <cstdio>

namespace {

// Writes the text as UTF-8 bytes straight to the C stream and flushes it, so output shows up at
// once on every early-exit path, before any Qt message handler is installed.
void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void applyOverrides(const nv::CommandLineOptions &options)
{
    if (options.cloudUrl)
        nv::EndpointSettings::overrideCloudBaseUrl(*options.cloudUrl);
    if (options.stunHost && options.stunPort)
        nv::EndpointSettings::overrideStun(*options.stunHost, *options.stunPort);
}

// Builds the pairing payload from the first local IPv4 address, the requested port or
// SyncServer::kDefaultPort, the vault token (created when absent) and the host name, then prints
// it with a terminal QR code of the same text and returns exit code 0.
int printPairing(const nv::CommandLineOptions &options)
{
    const QString payload = nv::buildPairingPayload(nv::firstLocalIpv4(), options.port.value_or(nv::SyncServer::kDefaultPort),
                                                    nv::DesktopStorageService::getOrCreateVaultToken(),
                                                    QHostInfo::localHostName());
    print(stdout, payload + QLatin1Char('\n') + nv::renderTerminalQr(payload));
    return 0;
}

// Returns a process exit code, or kRunEventLoop when the host must run the event loop; checks run
// in this order: parse error, help, version, overrides, backup folder, pairing, then mode.
int runApplication(const QStringList &arguments)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Norvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvale Desktop"));
    QCoreApplication::setApplicationVersion(nv::appVersionText());

    const nv::CommandLineOptions options = nv::parseCommandLine(arguments);
    // A parse error wins over every other option: exit code 2 with the error and the usage on
    // stderr.
    if (!options.error.isEmpty()) {
        print(stderr, options.error + QLatin1Char('\n') + nv::commandLineUsage());
        return 2;
    }
    if (options.showHelp) {
        print(stdout, nv::commandLineUsage());
        return 0;
    }
    if (options.showVersion) {
        print(stdout, QStringLiteral("Norvale Desktop %1 (build %2)\n").arg(nv::appVersionText()).arg(nv::appBuildCode));
        return 0;
    }
    // Overrides are applied before pairing and mode selection, so every later path sees the same
    // endpoints.
    applyOverrides(options);
    // In headless mode the backup folder is set later by HeadlessRunner::applyBackupDirectory,
    // which first makes the path absolute.
    if (options.backupDir && !options.headless) {
        QString error;
        if (!nv::DesktopStorageService::setBackupDirectoryPath(*options.backupDir, &error)) {
            print(stderr, QStringLiteral("[Main] cannot use the backup folder %1: %2\n").arg(*options.backupDir, error));
            return 1;
        }
    }
    if (options.printPairing)
        return printPairing(options);

    const auto viewerFile = nv::findViewerFile(options.positional);
    // The host made a widget application only when a window can be shown.
    const bool windowAvailable = QCoreApplication::instance()->inherits("QApplication");
    const nv::AppMode mode = nv::chooseAppMode(options.headless, viewerFile.has_value(), windowAvailable);
    // chooseAppMode returns Viewer whenever a file exists, even without a window; that case is
    // rejected here.
    if (mode == nv::AppMode::Viewer && !windowAvailable) {
        print(stderr, QStringLiteral("[Main] The photo viewer needs a display.\n"));
        return 1;
    }
    // Installed only once the process will keep running, so the exits above never create the log
    // file.
    nv::LogSink::install(nv::LogSink::defaultFilePath());
    if (mode != nv::AppMode::Headless)
        return nv::startWindowed(mode, options, viewerFile);
    // Headless without --headless means there is no display and no file to view.
    if (!options.headless)
        qInfo().noquote() << QStringLiteral("[Main] No display: running without a window");
    // Parented to the application instance, so it lives until that object is destroyed.
    auto *runner = new nv::HeadlessRunner(options, QCoreApplication::instance());
    runner->start();
    return nv::kRunEventLoop;
}

} // namespace

// Converts argv to QStrings and turns any std::exception from start-up into exit code 1, so it
// never crosses the C boundary.
extern "C" Q_DECL_EXPORT int norvale_app_main(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    try {
        return runApplication(arguments);
    } catch (const std::exception &e) {
        print(stderr, QStringLiteral("[Main] start-up failed: %1\n").arg(QString::fromUtf8(e.what())));
        return 1;
    }
}
