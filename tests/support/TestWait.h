#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>

#include <QCoro/QCoroTask>

namespace nv::test {

// Runs the event loop until the condition holds or the time is up; returns the condition's last value.
template<typename Predicate>
bool waitFor(Predicate condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// Runs a coroutine to its end on a nested event loop and returns its value.
template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace nv::test
