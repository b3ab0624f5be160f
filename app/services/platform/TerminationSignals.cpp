/*
 * Installs SIGINT and SIGTERM handlers that write the signal number as one byte into a socket
 * pair, with a notifier on the other end that reads it on the event loop and emits
 * terminationRequested. The pair is process-wide, made once and shared by every instance. On
 * Windows the object does nothing and never emits.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace nv {

#ifndef Q_OS_WIN
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    // write is async-signal-safe, and the handler does nothing else.
    const char byte = char(number);
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
}

} // namespace
#endif

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
#ifndef Q_OS_WIN
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifndef Q_OS_WIN
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
#endif
}

void TerminationSignals::onReadable()
{
#ifndef Q_OS_WIN
    char byte = 0;
    if (::read(g_pipe[0], &byte, 1) == 1)
        emit terminationRequested(int(byte));
#endif
}

} // namespace nv
