#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>

namespace nv::send {

// Lets one coroutine sleep until something happened or a time limit passed:
//   auto waiting = wakeup.wait(limit); co_await waiting;   then look again at what it waits for.
// wake() resumes it from the event loop, never inside the caller of wake() (often a socket's signal), and
// any number of wake() calls, early or late, cost at most one early wake-up of a later wait. Awaiting a
// QCoro signal with a time-out instead can crash when the signal comes twice in one event-loop turn.
class Wakeup : public QObject
{
public:
    struct Awaiter
    {
        Wakeup *owner;
        std::chrono::milliseconds limit;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { owner->suspend(waiter, limit); }
        void await_resume() const noexcept {}
    };

    explicit Wakeup(QObject *parent = nullptr);

    Awaiter wait(std::chrono::milliseconds limit) { return Awaiter{this, limit}; }
    // Until done() holds or the limit passed, looking again after every wake().
    QCoro::Task<> until(std::function<bool()> done, std::chrono::milliseconds limit);
    void wake();

private:
    void suspend(std::coroutine_handle<> waiter, std::chrono::milliseconds limit);
    void resumeWaiter();

    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_resumeQueued = false;
};

} // namespace nv::send
