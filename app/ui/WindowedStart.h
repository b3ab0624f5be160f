#pragma once

#include "main/CommandLine.h"

#include <optional>

namespace nv {

constexpr int kRunEventLoop = -1;

// Studio or viewer mode: the window from the QML module and, in studio mode, the single-instance guard
// and the tray. Returns kRunEventLoop when the loop should run, else the exit code.
int startWindowed(AppMode mode, const CommandLineOptions &options, const std::optional<QString> &viewerFile);

} // namespace nv
