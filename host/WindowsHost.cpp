/*
 * Routes the process's standard streams to a console and brackets the main thread's COM apartment
 * on Windows. initializeCom and uninitializeCom are meant to be called as a pair, around the
 * application's lifetime.
 */
#include "WindowsHost.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

namespace nv::host {

namespace {

void reopenStandardStreams()
{
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

} // namespace

void attachConsole()
{
    // The parent's console is tried first. A console of its own is opened only under a debugger,
    // so a launch without a console stays windowless.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopenStandardStreams();
        return;
    }
    if (IsDebuggerPresent() && AllocConsole())
        reopenStandardStreams();
}

void initializeCom() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

void uninitializeCom() { CoUninitialize(); }

} // namespace nv::host
