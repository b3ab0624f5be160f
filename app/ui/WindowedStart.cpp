/*
 * Sets up a windowed run. In studio mode it first claims the single-instance guard; if that claim
 * fails, it logs and returns 0. It then notes when no cloud URL is set and configures the model
 * registry with the sync options, a folder picker and a hook on each sync model. Both modes then
 * set the font and build and start the WindowManager. Studio mode also forwards activations and,
 * when NV_SCREENSHOT_DIR is set, starts the screenshot tour. Returns kRunEventLoop, or 1 when the
 * window cannot be made.
 */
#include "WindowedStart.h"

#include "ModelRegistry.h"
#include "ScreenshotTour.h"
#include "WindowManager.h"
#include "main/SingleInstance.h"
#include "services/storage/EndpointSettings.h"
#include "services/tray/DesktopTrayService.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFont>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built plugin, so the "import Norvale" in the window's QML resolves.
Q_IMPORT_QML_PLUGIN(NorvalePlugin)

namespace nv {

namespace {

const QString kLog = QStringLiteral("[Main] ");

void useThemeFont()
{
    // Asked for "Segoe UI"; where it is absent (Linux) Inter stands in. Colour emoji come before the
    // monochrome symbol font, which only fills the pictographs the emoji font lacks (the tray's minimise sign).
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji"),
                      QStringLiteral("Symbola")});
    QGuiApplication::setFont(font);
}

QString pickFolder(const QString &title, const QString &initialFolder)
{
    return QFileDialog::getExistingDirectory(nullptr, title, initialFolder);
}

void configureModels(const CommandLineOptions &options)
{
    ModelRegistry::Config config;
    // The command-line port wins; otherwise the registry's default port is kept.
    config.syncOptions.port = options.port.value_or(config.syncOptions.port);
    if (options.listenAddress)
        config.syncOptions.listenAddress = QHostAddress(*options.listenAddress);
    config.folderPicker = pickFolder;
    // Each sync model the registry creates gets its server status forwarded to the tray singleton.
    config.syncCreated = [](DesktopSyncProvider *model) {
        QObject::connect(model, &DesktopSyncProvider::serverStatusChanged, DesktopTrayService::instance(),
                         &DesktopTrayService::updateServerStatus);
    };
    ModelRegistry::configure(std::move(config));
}

} // namespace

int startWindowed(AppMode mode, const CommandLineOptions &options, const std::optional<QString> &viewerFile)
{
    // Stays null in viewer mode, so the activation forwarding below is skipped there.
    SingleInstance *instance = nullptr;
    if (mode == AppMode::Studio) {
        // Parented to the application so it lives for the whole run; on a failed claim it is
        // deleted at once.
        instance = new SingleInstance(SingleInstance::defaultKey(), QCoreApplication::instance());
        if (!instance->claim()) {
            qInfo().noquote() << kLog + QStringLiteral("Already running: its window was asked to show");
            delete instance;
            return 0;
        }
        if (!EndpointSettings::current().cloudEnabled())
            qInfo().noquote() << kLog + QStringLiteral("No cloud URL set: announce, relay, hole punching, router mapping, swarm and updates stay off");
        configureModels(options);
    }
    useThemeFont();
    // Parented to the application, so it outlives this function; the tour is in turn parented to
    // it.
    auto *windows = new WindowManager(mode, viewerFile, QCoreApplication::instance());
    if (!windows->start())
        return 1;
    if (instance)
        windows->followActivations(instance);
    const QString shotsFolder = qEnvironmentVariable("NV_SCREENSHOT_DIR");
    if (!shotsFolder.isEmpty() && mode == AppMode::Studio)
        (new ScreenshotTour(windows, shotsFolder, windows))->start();
    return kRunEventLoop;
}

} // namespace nv
