#pragma once

#include "WindowOptions.h"
#include "main/CommandLine.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <optional>

class QQmlApplicationEngine;

namespace nv {

class SingleInstance;

// Makes the window of studio or viewer mode from the QML module, applies the mode's options, shows and
// focuses it, and in studio mode hands it to the tray.
class WindowManager : public QObject
{
    Q_OBJECT
public:
    WindowManager(AppMode mode, std::optional<QString> viewerFile, QObject *parent = nullptr);
    ~WindowManager() override;

    // False when the window could not be made.
    bool start();
    QQuickWindow *window() const { return m_window; }
    QObject *rootObject() const;
    // Studio mode: later starts ask this one to show its window.
    void followActivations(SingleInstance *instance);

private:
    void applyOptions(const WindowOptions &options);
    void centre();
    void onReady();
    void onFirstFrame();

    AppMode m_mode;
    std::optional<QString> m_viewerFile;
    QQmlApplicationEngine *m_engine = nullptr;
    QPointer<QQuickWindow> m_window;
};

} // namespace nv
