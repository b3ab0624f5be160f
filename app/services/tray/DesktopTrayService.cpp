/*
 * Ties a QWindow to the system tray: init installs an event filter that turns the window's close
 * into onWindowClose, builds the icon and the context menu, and turns off quitting when the last
 * window closes. Each menu action carries a key property that onTrayMenuItemClick maps to show,
 * open folder, hide or exit. Hooks replace tray detection, process exit and folder opening,
 * falling back to the Qt calls. setWindow must come before init, or init logs an error and stays
 * uninitialised.
 */
#include "DesktopTrayService.h"

#include "models/AppVersion.h"
#include "services/storage/DesktopStorageService.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>

#include <exception>

namespace nv {

namespace {

const QString kLog = QStringLiteral("[DesktopTrayService] ");
// Property that holds each action's key, read back when the menu fires.
const char kKeyProperty[] = "trayKey";

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString initialStatusText() { return QString::fromUtf8("🟢 Server LAN: Sẵn sàng (:8765)"); }

void addItem(QMenu *menu, const QString &key, const QString &label, bool enabled)
{
    QAction *action = menu->addAction(label);
    action->setProperty(kKeyProperty, key);
    action->setEnabled(enabled);
}

} // namespace

// Example: close-to-tray with a tray hides; close-to-tray without a tray minimises; with the
// setting off, the app exits.
CloseAction closeActionFor(bool closeToTray, bool systemTrayAvailable)
{
    if (!closeToTray)
        return CloseAction::Exit;
    return systemTrayAvailable ? CloseAction::HideToTray : CloseAction::Minimize;
}

DesktopTrayService *DesktopTrayService::instance()
{
    // The QPointer goes null if the instance is deleted, and the next call makes a new one
    // parented to the application.
    static QPointer<DesktopTrayService> shared;
    if (!shared)
        shared = new DesktopTrayService({}, QCoreApplication::instance());
    return shared;
}

DesktopTrayService::DesktopTrayService(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_statusText(initialStatusText())
{
    // Empty hooks get the Qt defaults, so later code calls them without checking.
    if (!m_hooks.trayAvailable)
        m_hooks.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (!m_hooks.endProcess)
        m_hooks.endProcess = [] { QCoreApplication::exit(0); };
    if (!m_hooks.openFolder)
        m_hooks.openFolder = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

DesktopTrayService::~DesktopTrayService()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void DesktopTrayService::setWindow(QWindow *window) { m_window = window; }

void DesktopTrayService::init()
{
    // After a successful init, later calls return here; a failed attempt leaves the flag false and
    // can be retried.
    if (m_isInitialized)
        return;
    try {
        m_closeToTray = DesktopStorageService::getCloseToTray();
        if (!m_window)
            throw std::runtime_error("no window");
        // Prevent-close: the close button reaches onWindowClose instead of closing the window.
        m_window->installEventFilter(this);
        if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            application->setQuitOnLastWindowClosed(false);
        createTrayIcon();
        updateContextMenu();
        m_isInitialized = true;
        qInfo().noquote() << kLog + QStringLiteral("Tray service initialized successfully.");
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("Initialization error: ") + errorText(e);
    }
}

void DesktopTrayService::createTrayIcon()
{
    try {
        if (!m_trayIcon) {
            // Created once; later calls only refresh the icon, tooltip and visibility.
            m_trayIcon = new QSystemTrayIcon(this);
            connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                // A left click shows the window; the context click opens the menu on its own.
                if (reason == QSystemTrayIcon::Trigger)
                    showWindow();
            });
        }
        const QIcon icon(QStringLiteral(":/qt/qml/Norvale/assets/app_icon.png"));
        // A missing resource throws to the catch below, leaving the icon unset and not shown.
        if (icon.isNull())
            throw std::runtime_error("application icon missing");
        m_trayIcon->setIcon(icon);
        m_trayIcon->setToolTip(appDisplayName() + QString::fromUtf8(" — Studio & LAN Sync"));
        // Without a tray the icon object exists but is never shown.
        if (m_hooks.trayAvailable())
            m_trayIcon->show();
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("setIcon error: ") + errorText(e);
    }
}

void DesktopTrayService::updateServerStatus(const QString &address, bool running, int port)
{
    const QString text = running ? QString::fromUtf8("🟢 Server LAN: %1:%2").arg(address).arg(port)
                                 : QString::fromUtf8("🔴 Server LAN: Đang dừng");
    // The text is stored by updateContextMenu, and later rebuilds without a text reuse it.
    updateContextMenu(text);
}

void DesktopTrayService::updateContextMenu(const std::optional<QString> &statusText)
{
    try {
        if (statusText)
            m_statusText = *statusText;
        // A fresh menu each time; the tray switches to it before the assignment below deletes the
        // old one.
        auto menu = std::make_unique<QMenu>();
        addItem(menu.get(), QStringLiteral("show_window"), QString::fromUtf8("✨ Mở Norvale Studio"), true);
        menu->addSeparator();
        // Disabled: the status line is only shown, never acted on.
        addItem(menu.get(), QStringLiteral("server_status"), m_statusText, false);
        addItem(menu.get(), QStringLiteral("open_backup_folder"), QString::fromUtf8("📁 Mở Thư Mục Lưu Trữ"), true);
        menu->addSeparator();
        addItem(menu.get(), QStringLiteral("hide_window"), QString::fromUtf8("🗕 Thu nhỏ về Khay Hệ Thống"), true);
        menu->addSeparator();
        addItem(menu.get(), QStringLiteral("exit_app"), QString::fromUtf8("❌ Thoát Hoàn Toàn"), true);
        connect(menu.get(), &QMenu::triggered, this,
                [this](QAction *action) { onTrayMenuItemClick(action->property(kKeyProperty).toString()); });
        if (m_trayIcon)
            m_trayIcon->setContextMenu(menu.get());
        m_menu = std::move(menu);
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("updateContextMenu error: ") + errorText(e);
    }
}

void DesktopTrayService::onTrayMenuItemClick(const QString &key)
{
    // Unknown keys, including the disabled status item's, do nothing.
    if (key == QLatin1String("show_window"))
        showWindow();
    else if (key == QLatin1String("open_backup_folder"))
        openBackupFolder();
    else if (key == QLatin1String("hide_window"))
        hideWindow();
    else if (key == QLatin1String("exit_app"))
        exitApp();
}

void DesktopTrayService::showWindow()
{
    try {
        if (!m_window)
            throw std::runtime_error("no window");
        // Shows the window if hidden, restores it if minimised, then raises it and asks for focus.
        if (!m_window->isVisible())
            m_window->show();
        if (m_window->windowStates() & Qt::WindowMinimized)
            m_window->showNormal();
        m_window->raise();
        m_window->requestActivate();
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("showWindow error: ") + errorText(e);
    }
}

void DesktopTrayService::hideWindow()
{
    try {
        if (!m_window)
            throw std::runtime_error("no window");
        // Without a tray a hidden window could not be brought back, so it is minimised instead.
        if (!m_hooks.trayAvailable()) {
            minimizeWindow();
            return;
        }
        m_window->hide();
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("hideWindow error: ") + errorText(e);
    }
}

void DesktopTrayService::minimizeWindow()
{
    // The no-tray message is logged once per service.
    if (!m_loggedNoTray) {
        m_loggedNoTray = true;
        qInfo().noquote() << kLog + QStringLiteral("No system tray on this desktop: the window is minimised instead of hidden.");
    }
    m_window->showMinimized();
}

void DesktopTrayService::openBackupFolder()
{
    try {
        // The path is read from storage at each click, so a changed backup location is the one
        // opened.
        m_hooks.openFolder(DesktopStorageService::getBackupDirectoryPath());
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("_openBackupFolder error: ") + errorText(e);
    }
}

void DesktopTrayService::onWindowClose()
{
    // The preference and tray availability are read at each close, not only at init.
    switch (closeActionFor(m_closeToTray, m_hooks.trayAvailable())) {
    case CloseAction::HideToTray:
        qInfo().noquote() << kLog + QStringLiteral("Window close intercepted. Minimizing to tray.");
        hideWindow();
        break;
    case CloseAction::Minimize:
        qInfo().noquote() << kLog + QStringLiteral("Window close intercepted. Minimizing to tray.");
        minimizeWindow();
        break;
    case CloseAction::Exit:
        qInfo().noquote() << kLog + QStringLiteral("Close-to-tray disabled. Exiting app.");
        exitApp();
        break;
    }
}

void DesktopTrayService::exitApp()
{
    // Each step may fail on its own; the process ends regardless.
    try {
        // The filter is removed first, so later close events no longer reach onWindowClose.
        if (m_window)
            m_window->removeEventFilter(this);
        if (m_trayIcon)
            m_trayIcon->hide();
        if (m_window)
            m_window->destroy();
    } catch (...) {
    }
    // Outside the try, so the process ends even if a step above threw.
    m_hooks.endProcess();
}

void DesktopTrayService::setCloseToTray(bool value)
{
    m_closeToTray = value;
    // Kept for the next close and saved through DesktopStorageService.
    DesktopStorageService::setCloseToTray(value);
}

bool DesktopTrayService::eventFilter(QObject *watched, QEvent *event)
{
    // Only the window's close is taken over: ignore() keeps the window open and returning true
    // stops further handling; other events pass through.
    if (watched == m_window && event->type() == QEvent::Close) {
        event->ignore();
        onWindowClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace nv
