/*
 * Owns the QML engine that builds the window and the models. start loads the root component with
 * initial properties for the mode and takes the first root object as the QQuickWindow. It then
 * applies the mode's WindowOptions and leaves showing to onReady on a later event-loop turn. The
 * engine is deleted on aboutToQuit or in the destructor, whichever comes first. followActivations
 * routes another instance's activation request to the tray's showWindow.
 */
#include "WindowManager.h"

#include "main/SingleInstance.h"
#include "services/platform/WindowsTitleBar.h"
#include "services/tray/DesktopTrayService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <exception>

namespace nv {

namespace {
const QString kMainLog = QStringLiteral("[Main] ");
const QString kLog = QStringLiteral("[WindowManager] ");
} // namespace

WindowManager::WindowManager(AppMode mode, std::optional<QString> viewerFile, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_viewerFile(std::move(viewerFile))
{
    // The models go while the application object is whole: disposing of them still reaches the tray.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        delete m_engine;
        // Cleared so that the destructor's later delete acts on null and does nothing.
        m_engine = nullptr;
    });
}

WindowManager::~WindowManager()
{
    // The engine goes first, taking the window and the models with it.
    delete m_engine;
}

bool WindowManager::start()
{
    m_engine = new QQmlApplicationEngine();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // initialFilePath is an empty string when there is no viewer file; viewerMode is true only in
    // viewer mode.
    m_engine->setInitialProperties({{QStringLiteral("initialFilePath"), m_viewerFile.value_or(QString())},
                                    {QStringLiteral("viewerMode"), m_mode == AppMode::Viewer}});
    // The inline document only instantiates the module's root type; the URL serves as its base
    // URL.
    m_engine->loadData(QByteArrayLiteral("import Norvale\nNorvaleDesktopApp {}\n"), QUrl(QStringLiteral("qrc:/norvale-root.qml")));
    const QList<QObject *> roots = m_engine->rootObjects();
    // qobject_cast gives null for a root that is not a QQuickWindow, so an empty root list and a
    // wrong root type both end in the failure below.
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!m_window) {
        qCritical().noquote() << kMainLog + QStringLiteral("The window could not be made");
        return false;
    }
    try {
        // An exception while applying options is only logged: start still returns true and the
        // window is still shown.
        applyOptions(windowOptionsFor(m_mode));
    } catch (const std::exception &e) {
        qWarning().noquote() << kMainLog + QStringLiteral("windowManager error: ") + QString::fromUtf8(e.what());
    }
    // A single-shot connection, so onFirstFrame logs only the first swapped frame.
    connect(m_window, &QQuickWindow::frameSwapped, this, &WindowManager::onFirstFrame, Qt::SingleShotConnection);
    // Ready once the start-up code has returned to the loop.
    QTimer::singleShot(0, this, &WindowManager::onReady);
    return true;
}

QObject *WindowManager::rootObject() const { return m_window; }

void WindowManager::applyOptions(const WindowOptions &options)
{
#ifdef Q_OS_WIN
    applyWindowsTitleBarTheme(m_window->winId());
#endif
    // The window is returned to the normal state first, so the size and position below apply to
    // it.
    m_window->setWindowStates(Qt::WindowNoState);
    m_window->resize(options.size);
    if (options.centred)
        centre();
    m_window->setMinimumSize(options.minimumSize);
    m_window->setColor(options.background);
    m_window->setFlag(Qt::Tool, options.skipTaskbar);
    m_window->setTitle(options.title);
}

void WindowManager::centre()
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    // Uses the content size without frame decorations. For example, a 1280x820 window on an
    // available area of (0,0,1920,1040) has centre (959,519), so its top-left is (320,110).
    QRect frame(QPoint(), m_window->size());
    frame.moveCenter(screen->availableGeometry().center());
    m_window->setPosition(frame.topLeft());
}

void WindowManager::onReady()
{
    try {
        // The QPointer is null if the window was destroyed before this deferred call; the throw
        // sends that case to the log below.
        if (!m_window)
            throw std::runtime_error("the window is gone");
        m_window->show();
        m_window->requestActivate();
        // Only studio mode has a tray; viewer mode shows the window and stops there.
        if (m_mode == AppMode::Studio) {
            DesktopTrayService *tray = DesktopTrayService::instance();
            tray->setWindow(m_window);
            tray->init();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << kLog + QStringLiteral("ready callback error: ") + QString::fromUtf8(e.what());
    }
}

void WindowManager::onFirstFrame()
{
    qInfo().noquote() << kLog + QStringLiteral("First frame shown");
}

void WindowManager::followActivations(SingleInstance *instance)
{
    connect(instance, &SingleInstance::activationRequested, this, [] { DesktopTrayService::instance()->showWindow(); });
}

} // namespace nv
