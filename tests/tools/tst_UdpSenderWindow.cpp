// The sliding window and the retransmission timeout of norvale-send's UDP mode.
#include "ChunkWindow.h"
#include "RttEstimator.h"

#include <QTest>

using nv::send::ChunkWindow;
using nv::send::RttEstimator;

Q_DECLARE_METATYPE(QList<quint32>)

namespace {

constexpr qint64 kRto = 100'000;

// Sends every chunk the window allows at the given time; returns them in order.
QList<quint32> sendAllowed(ChunkWindow &window, qint64 nowUs)
{
    QList<quint32> sent;
    while (const auto index = window.nextNewChunk()) {
        window.markSent(*index, nowUs);
        sent << *index;
    }
    return sent;
}

} // namespace

class tst_UdpSenderWindow : public QObject
{
    Q_OBJECT

private slots:
    void opensAtMostTheWindow_data()
    {
        QTest::addColumn<quint32>("total");
        QTest::addColumn<int>("maxWindow");
        QTest::addColumn<QList<quint32>>("firstFlight");
        QTest::newRow("empty file") << 0u << 256 << QList<quint32>{};
        QTest::newRow("one chunk") << 1u << 256 << QList<quint32>{0};
        QTest::newRow("window smaller than the start") << 10u << 3 << QList<quint32>{0, 1, 2};
        QTest::newRow("start smaller than the window") << 100u << 256
                                                         << QList<quint32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    }

    void opensAtMostTheWindow()
    {
        QFETCH(quint32, total);
        QFETCH(int, maxWindow);
        QFETCH(QList<quint32>, firstFlight);
        ChunkWindow window(total, maxWindow);
        QCOMPARE(sendAllowed(window, 0), firstFlight);
        QCOMPARE(window.isComplete(), total == 0);
        QCOMPARE(window.inFlight(), firstFlight.size());
    }

    // Acknowledgements arrive in any order; every chunk is sent, and completion needs every one of them.
    void slidesPastAHoleOnlyOnceItIsFilled()
    {
        ChunkWindow window(6, 3);
        QCOMPARE(sendAllowed(window, 0), (QList<quint32>{0, 1, 2}));
        QVERIFY(window.acknowledge(1, 10).fresh);
        QVERIFY(window.acknowledge(2, 10).fresh);
        QVERIFY2(!window.nextNewChunk(), "chunk 0 still holds the window's start");
        QVERIFY(window.acknowledge(0, 20).fresh);
        QCOMPARE(sendAllowed(window, 30), (QList<quint32>{3, 4, 5}));
        for (quint32 i : {5u, 3u, 4u})
            QVERIFY(window.acknowledge(i, 40).fresh);
        QVERIFY(window.isComplete());
        QCOMPARE(window.ackedCount(), 6u);
        QCOMPARE(window.inFlight(), 0);
    }

    void ignoresAcknowledgementsThatAreNotNew_data()
    {
        QTest::addColumn<quint32>("index");
        QTest::newRow("already acknowledged") << 0u;
        QTest::newRow("never sent") << 3u;
        QTest::newRow("beyond the file") << 1000u;
    }

    void ignoresAcknowledgementsThatAreNotNew()
    {
        QFETCH(quint32, index);
        ChunkWindow window(10, 3);
        sendAllowed(window, 0);
        QVERIFY(window.acknowledge(0, 5).fresh);
        QVERIFY(!window.acknowledge(index, 6).fresh);
        QCOMPARE(window.ackedCount(), 1u);
    }

    void presumesLoss_data()
    {
        QTest::addColumn<QList<quint32>>("acked");
        QTest::addColumn<qint64>("nowUs");
        QTest::addColumn<QList<quint32>>("lost");
        QTest::addColumn<bool>("timedOut");
        // Chunks 0..5 go out at t = 0, 1, 2, ... microseconds.
        QTest::newRow("two later ones answered: maybe reordered") << QList<quint32>{1, 2} << qint64(50) << QList<quint32>{} << false;
        QTest::newRow("three later ones answered") << QList<quint32>{1, 2, 3} << qint64(50) << QList<quint32>{0} << false;
        QTest::newRow("two holes overtaken") << QList<quint32>{2, 4, 5} << qint64(50) << QList<quint32>{0, 1} << false;
        QTest::newRow("nothing answered, before the timeout") << QList<quint32>{} << kRto - 1 << QList<quint32>{} << false;
        QTest::newRow("nothing answered, at the timeout of the first") << QList<quint32>{} << kRto << QList<quint32>{0} << true;
        QTest::newRow("all unanswered expired") << QList<quint32>{4} << kRto + 10 << QList<quint32>{0, 1, 2, 3, 5} << true;
    }

    void presumesLoss()
    {
        QFETCH(QList<quint32>, acked);
        QFETCH(qint64, nowUs);
        QFETCH(QList<quint32>, lost);
        QFETCH(bool, timedOut);
        ChunkWindow window(6, 6);
        for (quint32 i = 0; i < 6; ++i) {
            QCOMPARE(window.nextNewChunk(), std::optional<quint32>(i));
            window.markSent(i, i);
        }
        for (quint32 i : acked)
            window.acknowledge(i, 40);
        const ChunkWindow::Losses losses = window.takeLosses(nowUs, kRto);
        QCOMPARE(losses.chunks, lost);
        QCOMPARE(losses.timedOut, timedOut);
        QCOMPARE(window.inFlight(), 6 - acked.size() - lost.size());
    }

    // A loss is reported once per transmission: again only after the chunk was resent and lost again.
    void reportsEachTransmissionLostOnce()
    {
        ChunkWindow window(1, 4);
        sendAllowed(window, 0);
        QCOMPARE(window.takeLosses(kRto, kRto).chunks, QList<quint32>{0});
        QVERIFY(window.takeLosses(3 * kRto, kRto).chunks.isEmpty());
        QVERIFY2(!window.nextTimeoutUs(kRto), "nothing is outstanding until the chunk is resent");
        window.markSent(0, 3 * kRto);
        QCOMPARE(window.nextTimeoutUs(kRto), std::optional<qint64>(4 * kRto));
        QCOMPARE(window.takeLosses(4 * kRto, kRto).chunks, QList<quint32>{0});
        window.markSent(0, 5 * kRto);
        QVERIFY(window.acknowledge(0, 5 * kRto + 7).fresh);
        QVERIFY(window.isComplete());
        QVERIFY(!window.nextTimeoutUs(kRto));
    }

    // Only a chunk sent once gives a round-trip sample: the answer to a resent one could belong to either copy.
    void samplesRoundTripsOfChunksSentOnce()
    {
        ChunkWindow window(2, 4);
        sendAllowed(window, 1000);
        const ChunkWindow::Ack first = window.acknowledge(0, 1250);
        QCOMPARE(first.rttUs, std::optional<qint64>(250));
        QCOMPARE(window.takeLosses(1000 + kRto, kRto).chunks, QList<quint32>{1});
        window.markSent(1, 1000 + kRto);
        const ChunkWindow::Ack resent = window.acknowledge(1, 1100 + kRto);
        QVERIFY(resent.fresh);
        QVERIFY(!resent.rttUs);
    }

    // The window grows with acknowledgements up to its limit, halves once per round of losses, and never
    // falls below its floor: a receiver that cannot keep up slows the sender instead of losing every burst.
    void adaptsTheCongestionWindow()
    {
        ChunkWindow window(100000, 64);
        qint64 now = 0;
        QCOMPARE(window.congestionWindow(), ChunkWindow::kInitialCongestionWindow);
        for (quint32 i = 0; i < 2000; ++i) {
            sendAllowed(window, now);
            window.acknowledge(i, ++now);
        }
        QCOMPARE(window.congestionWindow(), 64);
        QCOMPARE(sendAllowed(window, now), QList<quint32>{2063});

        // One round with several losses halves it once: 2000..2063 are in flight, the first four are overtaken.
        for (quint32 i = 2004; i < 2064; ++i)
            QVERIFY(window.acknowledge(i, ++now).fresh);
        const QList<quint32> lost = window.takeLosses(now, kRto).chunks;
        QCOMPARE(lost, (QList<quint32>{2000, 2001, 2002, 2003}));
        QCOMPARE(window.congestionWindow(), 32);

        // Every later round loses the resent chunks again.
        for (int round = 0; round < 10; ++round) {
            for (quint32 i : lost)
                window.markSent(i, now);
            QCOMPARE(window.takeLosses(now += kRto, kRto).chunks, lost);
        }
        QCOMPARE(window.congestionWindow(), ChunkWindow::kMinCongestionWindow);
    }

    // A new connection: what was in flight on the old one goes again, oldest first, chunks already
    // acknowledged and chunks already reported lost excepted; the window then goes on where it was.
    void sendsEverythingInFlightAgainOnANewPath()
    {
        ChunkWindow window(10, 6);
        QCOMPARE(sendAllowed(window, 0), (QList<quint32>{0, 1, 2, 3, 4, 5}));
        QVERIFY(window.acknowledge(0, 10).fresh);
        QVERIFY(window.acknowledge(2, 10).fresh);
        QCOMPARE(window.takeAllInFlight(), (QList<quint32>{1, 3, 4, 5}));
        QCOMPARE(window.inFlight(), 0);
        QVERIFY2(window.takeAllInFlight().isEmpty(), "each transmission is given back once");
        QVERIFY2(!window.nextTimeoutUs(kRto), "nothing times out until it is sent again");
        for (quint32 i : {1u, 3u, 4u, 5u})
            window.markSent(i, 20);
        QCOMPARE(window.inFlight(), 4);
        for (quint32 i : {1u, 3u, 4u, 5u})
            QVERIFY(window.acknowledge(i, 30).fresh);
        QCOMPARE(sendAllowed(window, 40), (QList<quint32>{6, 7, 8, 9}));
        for (quint32 i = 6; i < 10; ++i)
            QVERIFY(window.acknowledge(i, 50).fresh);
        QVERIFY(window.isComplete());
    }

    // On a path that loses nothing in transit the timeout has a higher floor, and starts there.
    void keepsAHigherFloorWhenAsked()
    {
        RttEstimator relay(2'000'000);
        QCOMPARE(relay.rtoUs(), qint64(2'000'000));
        relay.addSample(1000);
        QCOMPARE(relay.rtoUs(), qint64(2'000'000));
        relay.addSample(3'000'000);
        QVERIFY(relay.rtoUs() > 2'000'000);
        relay.backOff();
        QCOMPARE(relay.rtoUs(), RttEstimator::kMaxRtoUs);
    }

    void estimatesTheTimeout_data()
    {
        QTest::addColumn<QList<qint64>>("samplesUs");
        QTest::addColumn<int>("backOffs");
        QTest::addColumn<qint64>("rtoUs");
        QTest::newRow("none yet") << QList<qint64>{} << 0 << RttEstimator::kInitialRtoUs;
        QTest::newRow("first sample: three times it") << QList<qint64>{30'000} << 0 << qint64(90'000);
        QTest::newRow("fast path: the floor") << QList<qint64>{100, 120, 90} << 0 << RttEstimator::kMinRtoUs;
        QTest::newRow("steady 40 ms") << QList<qint64>{40'000, 40'000, 40'000, 40'000, 40'000, 40'000, 40'000, 40'000, 40'000, 40'000}
                                      << 0 << qint64(46'000);
        QTest::newRow("backed off twice") << QList<qint64>{30'000} << 2 << qint64(360'000);
        QTest::newRow("backed off to the ceiling") << QList<qint64>{} << 10 << RttEstimator::kMaxRtoUs;
    }

    void estimatesTheTimeout()
    {
        QFETCH(QList<qint64>, samplesUs);
        QFETCH(int, backOffs);
        QFETCH(qint64, rtoUs);
        RttEstimator rtt;
        for (qint64 sample : samplesUs)
            rtt.addSample(sample);
        for (int i = 0; i < backOffs; ++i)
            rtt.backOff();
        QCOMPARE(rtt.rtoUs(), rtoUs);
    }
};

QTEST_GUILESS_MAIN(tst_UdpSenderWindow)
#include "tst_UdpSenderWindow.moc"
