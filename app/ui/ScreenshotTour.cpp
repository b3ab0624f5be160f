/*
 * Builds a list of steps, each an optional picture name plus a preparation, and runs one step per
 * timer tick. Each tick first saves the window image named by the step prepared on the tick
 * before, then runs the next step's preparation. A named picture therefore shows the state its own
 * preparation set up, after kStepDelayMs. The steps cover two window sizes, each with the folder
 * dialog and four main pages, and end with a tray-menu grab. The application exits with 0 when the
 * list is done, or with 1 if the window or its main screen is gone.
 */
#include "ScreenshotTour.h"

#include "WindowManager.h"
#include "services/tray/DesktopTrayService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QQuickWindow>
#include <QTimer>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[Main] ");
constexpr int kFirstStepDelayMs = 4000; // the models settle: server, drive reading, gallery
constexpr int kStepDelayMs = 900;       // longer than the 200 ms transitions
} // namespace

ScreenshotTour::ScreenshotTour(WindowManager *windows, QString folder, QObject *parent)
    : QObject(parent)
    , m_windows(windows)
    , m_folder(std::move(folder))
{
}

void ScreenshotTour::start()
{
    // Creates the output folder and any missing parents before the first save.
    QDir().mkpath(m_folder);
    buildSteps();
    QTimer::singleShot(kFirstStepDelayMs, this, &ScreenshotTour::runNext);
}

void ScreenshotTour::buildSteps()
{
    addSizeSteps(QSize(1280, 820));
    addSizeSteps(QSize(960, 640));
    // This step is unnamed, so runNext saves no window image for it; saveTrayMenu writes its own
    // file, and the tour exits on the tick after.
    m_steps.append({QString(), [this] { saveTrayMenu(); }});
}

void ScreenshotTour::addSizeSteps(const QSize &size)
{
    // For QSize(960, 640) this gives "-960x640", so a page picture is saved as
    // "main-page2-960x640.png".
    const QString suffix = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    m_steps.append({QString(), [this, size] {
                        m_windows->window()->resize(size);
                        call("openFolderDialog", true);
                    }});
    // The preparation is empty, so this picture shows the dialog opened by the step before, with
    // the argument true.
    m_steps.append({QStringLiteral("first-run-dialog") + suffix, [] {}});
    for (int page = 0; page < 4; ++page) {
        m_steps.append({QStringLiteral("main-page%1").arg(page) + suffix, [this, page] {
                            // The folder dialog is closed before each page is selected, so the
                            // page shows without it.
                            call("closeFolderDialog");
                            mainScreen()->setProperty("selectedIndex", page);
                        }});
    }
    m_steps.append({QStringLiteral("storage-dialog") + suffix, [this] {
                        mainScreen()->setProperty("selectedIndex", 0);
                        call("openFolderDialog", false);
                    }});
    m_steps.append({QString(), [this] { call("closeFolderDialog"); }});
}

void ScreenshotTour::runNext()
{
    // m_windows is a QPointer, so it becomes null once the WindowManager is deleted; the check
    // runs before any save touches the window.
    if (!m_windows || !m_windows->window() || !mainScreen()) {
        qWarning().noquote() << kLog + QStringLiteral("Screenshot tour: no studio window");
        QCoreApplication::exit(1);
        return;
    }
    if (m_next > 0 && !m_steps[m_next - 1].name.isEmpty())
        save(m_steps[m_next - 1].name);
    // Checked after saving, so the last named step still gets its picture: N steps take N + 1
    // ticks.
    if (m_next == m_steps.size()) {
        QCoreApplication::exit(0);
        return;
    }
    m_steps[m_next++].prepare();
    QTimer::singleShot(kStepDelayMs, this, &ScreenshotTour::runNext);
}

void ScreenshotTour::save(const QString &name)
{
    const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!m_windows->window()->grabWindow().save(path))
        qWarning().noquote() << kLog + QStringLiteral("Screenshot tour: cannot save %1").arg(path);
}

void ScreenshotTour::saveTrayMenu()
{
    QMenu *menu = DesktopTrayService::instance()->menu();
    if (!menu)
        return;
    // Lays out a menu that may never have been shown, so the grab has a real size.
    menu->adjustSize();
    menu->grab().save(m_folder + QStringLiteral("/tray-menu.png"));
}

QObject *ScreenshotTour::mainScreen() const
{
    // Reads the QML window's "mainScreen" property; gives null when the window is gone.
    return m_windows->window() ? m_windows->window()->property("mainScreen").value<QObject *>() : nullptr;
}

void ScreenshotTour::call(const char *method, const QVariant &argument)
{
    // A default, invalid QVariant means the QML method takes no argument.
    if (argument.isValid())
        QMetaObject::invokeMethod(mainScreen(), method, Q_ARG(QVariant, argument));
    else
        QMetaObject::invokeMethod(mainScreen(), method);
}

} // namespace nv
