// The host executable: creates the application object (with widgets when a window can be shown), loads
// data/app.so beside itself, hands it the command line and runs the event loop.
#include <QApplication>
#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include "WindowsHost.h"
#endif

namespace {

using EntryFunction = int (*)(int argc, const char *const *argv);
// The library's entry returns this value to ask the host to run the Qt event loop. Any other value
// becomes the exit code as it is.
constexpr int kRunEventLoop = -1;

// The library is found from the executable's own folder, not the working directory, under the same
// file name on every platform.
QString appLibraryPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/data/app.so"); }

bool hasArgument(int argc, char *argv[], const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// Runs that only print or serve need no display.
bool consoleOnly(int argc, char *argv[])
{
    for (const char *name : {"--headless", "--print-pairing", "--version", "--help"}) {
        if (hasArgument(argc, argv, name))
            return true;
    }
    return false;
}

bool displayAvailable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    // Elsewhere a widget application is only chosen when an X11, Wayland or explicit Qt platform
    // setting exists. Otherwise a machine without a display still starts as a console application.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
}

// argc is taken by reference because the Qt application object keeps that reference for its whole
// lifetime.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char *argv[])
{
    if (!consoleOnly(argc, argv) && displayAvailable())
        return std::make_unique<QApplication>(argc, argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

int runLibrary()
{
    QLibrary library(appLibraryPath());
    if (!library.load()) {
        std::fprintf(stderr, "[Host] cannot load %s: %s\n", qPrintable(appLibraryPath()), qPrintable(library.errorString()));
        return 1;
    }
    // The entry gets argc and argv without the program path. For example, "norvale_desktop
    // --version" arrives as argc 1 with argv[0] "--version".
    const auto entry = reinterpret_cast<EntryFunction>(library.resolve("norvale_app_main"));
    if (!entry) {
        std::fprintf(stderr, "[Host] %s has no entry point\n", qPrintable(appLibraryPath()));
        return 1;
    }
    // Arguments travel as UTF-8, without the program's own path.
    QList<QByteArray> utf8;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        utf8.append(argument.toUtf8());
    // The utf8 list owns the bytes and these pointers only borrow them, so utf8 must outlive the
    // call to entry.
    std::vector<const char *> pointers;
    for (const QByteArray &argument : utf8)
        pointers.push_back(argument.constData());
    const int result = entry(static_cast<int>(pointers.size()), pointers.data());
    if (result != kRunEventLoop)
        return result;
    // exec runs on the application object created in main, which is still alive here.
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    nv::host::attachConsole();
    nv::host::initializeCom();
#endif
    int result = 0;
    {
        // The inner scope destroys the application object before COM is uninitialized, so Qt's
        // teardown happens while the apartment still exists.
        const auto application = makeApplication(argc, argv);
        result = runLibrary();
    }
#ifdef Q_OS_WIN
    nv::host::uninitializeCom();
#endif
    return result;
}
