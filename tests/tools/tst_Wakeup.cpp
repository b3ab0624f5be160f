// The sleep-until-woken of norvale-send's coroutines: wake-ups in any number and at any time are safe.
#include "Wakeup.h"

#include "support/TestWait.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;
using nv::send::Wakeup;

namespace {

QCoro::Task<qint64> waitOnce(Wakeup &wakeup, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    auto waiting = wakeup.wait(limit);
    co_await waiting;
    co_return timer.elapsed();
}

QCoro::Task<bool> waitUntil(Wakeup &wakeup, const bool &flag, std::chrono::milliseconds limit)
{
    const std::function<bool()> done = [&flag] { return flag; };
    auto waiting = wakeup.until(done, limit);
    co_await waiting;
    co_return flag;
}

} // namespace

class tst_Wakeup : public QObject
{
    Q_OBJECT

private slots:
    // A burst of wake-ups in one turn resumes the waiter once; the next wait is not cut short by the rest.
    void burstOfWakeupsResumesOnce()
    {
        Wakeup wakeup;
        QTimer::singleShot(0, &wakeup, [&wakeup] {
            for (int i = 0; i < 5; ++i)
                wakeup.wake();
        });
        QVERIFY(nv::test::runTask(waitOnce(wakeup, 10s)) < 5000);
        QVERIFY(nv::test::runTask(waitOnce(wakeup, 200ms)) >= 150);
    }

    void wakeupWithoutAWaiterIsHarmless()
    {
        Wakeup wakeup;
        wakeup.wake();
        QVERIFY(nv::test::runTask(waitOnce(wakeup, 200ms)) >= 150);
    }

    void untilReturnsWhenTheConditionHolds()
    {
        Wakeup wakeup;
        bool flag = false;
        QTimer::singleShot(50, &wakeup, [&] { wakeup.wake(); }); // woken, but nothing changed yet
        QTimer::singleShot(150, &wakeup, [&] {
            flag = true;
            wakeup.wake();
        });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(nv::test::runTask(waitUntil(wakeup, flag, 20s)));
        QVERIFY(timer.elapsed() < 10000);
    }

    void untilGivesUpAtTheLimit()
    {
        Wakeup wakeup;
        const bool never = false;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!nv::test::runTask(waitUntil(wakeup, never, 300ms)));
        QVERIFY(timer.elapsed() >= 250);
    }
};

QTEST_GUILESS_MAIN(tst_Wakeup)
#include "tst_Wakeup.moc"
