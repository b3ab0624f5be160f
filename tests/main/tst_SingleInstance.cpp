/*
 * Tests the single-instance guard. A first SingleInstance claims a key. A later claim on that key
 * fails and makes the first emit activationRequested. A claim made after the first is destroyed
 * succeeds, a plain file already at the key path does not block a claim, and a socket client that
 * sends other text causes no activation. Each test builds a TestSandbox before anything else, and
 * defaultKey differs from one sandbox to the next.
 */
#include "main/SingleInstance.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QFile>
#include <QFuture>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace nv;

namespace {

// A later start runs in another process; a thread stands in for it, since its questions block.
bool claimFromOtherThread(const QString &key)
{
    // The later claim runs on a pool thread with its own 5000 ms timeout, and this thread waits up
    // to 20000 ms for it to finish before reading its result.
    QFuture<bool> claiming = QtConcurrent::run([key] {
        SingleInstance later(key);
        return later.claim(5000);
    });
    test::waitFor([&] { return claiming.isFinished(); }, 20000);
    return claiming.result();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void laterStartShowsTheRunningWindow()
    {
        test::TestSandbox sandbox;
        SingleInstance first;
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        // The later claim returns false while the first stays primary, and the spy then expects
        // exactly one activation.
        QVERIFY(!claimFromOtherThread(SingleInstance::defaultKey()));
        QVERIFY(test::waitFor([&] { return activations.count() == 1; }));
        QVERIFY(first.isPrimary());
    }

    void nextStartAfterExitTakesOver()
    {
        test::TestSandbox sandbox;
        {
            // The inner scope destroys the first instance before the next one claims, which leaves
            // the key free again.
            SingleInstance first;
            QVERIFY(first.claim());
        }
        SingleInstance next;
        QVERIFY(next.claim());
    }

    void leftoverSocketFromACrashIsReplaced()
    {
        test::TestSandbox sandbox;
        // A regular file already occupies the key path, yet claim must still succeed within 500 ms
        // and become primary.
        const QString key = sandbox.path("norvale.sock");
        QFile leftover(key);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        SingleInstance instance(key);
        QVERIFY(instance.claim(500));
        QVERIFY(instance.isPrimary());
    }

    void otherRequestsDoNotActivate()
    {
        test::TestSandbox sandbox;
        SingleInstance first;
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        QLocalSocket stranger;
        stranger.connectToServer(SingleInstance::defaultKey());
        QVERIFY(stranger.waitForConnected(5000));
        // This is a line other than an activation request, so the first instance is expected to
        // drop this connection without emitting anything.
        stranger.write("quit\n");
        QVERIFY(test::waitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
        QCOMPARE(activations.count(), 0);
    }

    void separateSettingsLocationsDoNotMeet()
    {
        QString firstKey;
        {
            test::TestSandbox sandbox;
            // Each sandbox yields its own defaultKey, so runs in different sandboxes never find
            // each other.
            firstKey = SingleInstance::defaultKey();
        }
        test::TestSandbox other;
        QVERIFY(SingleInstance::defaultKey() != firstKey);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
