/*
 * Parks one coroutine handle until a queued wake() or the single-shot timer fires, whichever comes
 * first. resumeWaiter clears the handle before resuming, so the second trigger finds nothing to
 * resume.
 */
#include "Wakeup.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace nv::send {

Wakeup::Wakeup(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Wakeup::resumeWaiter);
}

QCoro::Task<> Wakeup::until(std::function<bool()> done, std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    // Each pass re-checks done() and waits only for the time still left, so wakes for unrelated
    // events never stretch the overall limit.
    while (!done() && waited.elapsed() < limit.count()) {
        auto woken = wait(std::chrono::milliseconds(limit.count() - waited.elapsed()));
        co_await woken;
    }
}

void Wakeup::wake()
{
    if (!m_waiter || m_resumeQueued)
        return;
    m_resumeQueued = true;
    QMetaObject::invokeMethod(this, &Wakeup::resumeWaiter, Qt::QueuedConnection);
}

void Wakeup::suspend(std::coroutine_handle<> waiter, std::chrono::milliseconds limit)
{
    m_waiter = waiter;
    m_timer.start(std::max(limit, std::chrono::milliseconds(0)));
}

void Wakeup::resumeWaiter()
{
    m_resumeQueued = false;
    m_timer.stop();
    if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr))
        waiter.resume();
}

} // namespace nv::send
