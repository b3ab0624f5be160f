#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QWindow;

namespace nv {

// What closing the studio window means. Without a system tray a hidden window could not be brought back,
// so it is minimised instead.
enum class CloseAction { HideToTray, Minimize, Exit };
CloseAction closeActionFor(bool closeToTray, bool systemTrayAvailable);

// The tray icon with its menu and the decision what closing the studio window means. One shared instance;
// tests build their own with their own hooks.
class DesktopTrayService : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<bool()> trayAvailable;                // QSystemTrayIcon::isSystemTrayAvailable
        std::function<void()> endProcess;                   // QCoreApplication::exit(0)
        std::function<void(const QString &)> openFolder;    // the desktop's file manager
    };

    static DesktopTrayService *instance();
    explicit DesktopTrayService(Hooks hooks = {}, QObject *parent = nullptr);
    ~DesktopTrayService() override;

    // The studio window; init() takes over its close button.
    void setWindow(QWindow *window);

    void init();
    bool isInitialized() const { return m_isInitialized; }
    bool closeToTray() const { return m_closeToTray; }
    QString statusText() const { return m_statusText; }
    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

    void updateServerStatus(const QString &address, bool running, int port);
    void updateContextMenu(const std::optional<QString> &statusText = std::nullopt);
    void onTrayMenuItemClick(const QString &key);
    void showWindow();
    void hideWindow();
    void exitApp();
    void onWindowClose();
    void setCloseToTray(bool value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTrayIcon();
    void openBackupFolder();
    void minimizeWindow();

    Hooks m_hooks;
    QPointer<QWindow> m_window;
    QSystemTrayIcon *m_trayIcon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    bool m_isInitialized = false;
    bool m_closeToTray = true;
    bool m_loggedNoTray = false;
    QString m_statusText;
};

} // namespace nv
