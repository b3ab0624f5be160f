#pragma once

// Windows-only steps of the host, before the application object exists. Compiled only on Windows.
namespace nv::host {

// Started from a console: write there. Under a debugger without one: open a console of its own.
void attachConsole();
// The main thread as a single-threaded COM apartment (shell dialogs need it); undone at exit.
void initializeCom();
void uninitializeCom();

} // namespace nv::host
