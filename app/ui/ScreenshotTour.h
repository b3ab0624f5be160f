#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVariant>

#include <functional>

namespace nv {

class WindowManager;

// Developer aid behind NV_SCREENSHOT_DIR (scripts/screenshot): walks the studio window through its pages
// and dialogs at the default and the minimum size, saves a PNG of each, then ends the program.
class ScreenshotTour : public QObject
{
    Q_OBJECT
public:
    ScreenshotTour(WindowManager *windows, QString folder, QObject *parent = nullptr);
    void start();

private:
    struct Step
    {
        QString name; // empty: no picture, only the preparation
        std::function<void()> prepare;
    };
    void buildSteps();
    void addSizeSteps(const QSize &size);
    void runNext();
    void save(const QString &name);
    void saveTrayMenu();
    QObject *mainScreen() const;
    void call(const char *method, const QVariant &argument = {});

    QPointer<WindowManager> m_windows;
    QString m_folder;
    QList<Step> m_steps;
    int m_next = 0;
};

} // namespace nv
