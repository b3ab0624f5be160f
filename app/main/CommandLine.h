#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nv {

enum class AppMode { Headless, Viewer, Studio };

struct CommandLineOptions
{
    bool headless = false;
    bool printPairing = false;
    bool showVersion = false;
    bool showHelp = false;
    std::optional<int> port;
    std::optional<QString> backupDir;
    std::optional<QString> listenAddress;
    std::optional<QString> cloudUrl;
    std::optional<QString> stunHost;
    std::optional<int> stunPort;
    QStringList positional;   // arguments that are not options
    QString error;            // non-empty when the command line is unusable
};

// Parses the arguments the host forwards (without the program path).
CommandLineOptions parseCommandLine(const QStringList &arguments);
QString commandLineUsage();

// The viewer file: the first argument that, with every double quote removed and trimmed, names an existing
// file (not a folder). Absent means studio mode.
std::optional<QString> findViewerFile(const QStringList &arguments,
                                      const std::function<bool(const QString &)> &isExistingFile = {});

// Headless when asked for, or when no window can be shown and there is no file to view; viewer when a file
// argument names an existing file; studio otherwise. A viewer without a display is the caller's error.
AppMode chooseAppMode(bool headlessRequested, bool hasViewerFile, bool windowAvailable);

} // namespace nv
