/*
 * Tests the derived text and factories of TransferEvent. fileSizeFormatted turns a byte count into
 * binary units. speedFormatted returns an optional rate string, empty for non-positive or NaN
 * speeds. The started, completed and failed factories build events whose errorMessage is set only
 * on failure. transferLabel joins device, folder and file with " / ", and deviceName reads the
 * first part back.
 */
#include "models/TransferEvent.h"

#include <QTest>

#include <cmath>

using namespace nv;

class TestTransferEvent : public QObject
{
    Q_OBJECT
private slots:
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("500") << qint64(500) << "500.0 B";
        QTest::newRow("1023") << qint64(1023) << "1023.0 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // Unlike formatBytes, this formatter stops at TB: 5 × 2^50 / 2^40 = 5120.0 TB.
        QTest::newRow("5 PiB stays in TB") << qint64(5) * (qint64(1) << 50) << "5120.0 TB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        TransferEvent event = TransferEvent::completed(QStringLiteral("a / b / c"), bytes);
        QCOMPARE(event.fileSizeFormatted(), expected);
    }

    void speedText_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("expected");   // empty: no text
        QTest::newRow("zero") << 0.0 << QString();
        QTest::newRow("negative") << -3.0 << QString();
        QTest::newRow("nan") << std::nan("") << QString();
        // Below 1024, speeds print as whole bytes per second. From 1024 up they move to a larger
        // unit with one decimal.
        QTest::newRow("800.4") << 800.4 << "800 B/s";
        // 1023.6 is under 1024, so it stays in B/s and is only then rounded to 1024 for printing.
        QTest::newRow("rounds after range test") << 1023.6 << "1024 B/s";
        QTest::newRow("1024") << 1024.0 << "1.0 KB/s";
        QTest::newRow("2048") << 2048.0 << "2.0 KB/s";
        QTest::newRow("3 MiB") << 3145728.0 << "3.0 MB/s";
    }
    void speedText()
    {
        QFETCH(double, speed);
        QFETCH(QString, expected);
        TransferEvent event;
        event.bytesPerSecond = speed;
        QCOMPARE(event.speedFormatted().value_or(QString()), expected);
        // With no speed set, speedFormatted returns nullopt rather than an empty string.
        event.bytesPerSecond.reset();
        QVERIFY(!event.speedFormatted());
    }

    void factoriesCarryErrorOnlyOnFailure()
    {
        const QString label = transferLabel(QStringLiteral("Pixel 7"), QStringLiteral("Camera"), QStringLiteral("a.jpg"));
        QCOMPARE(label, QStringLiteral("Pixel 7 / Camera / a.jpg"));
        const auto started = TransferEvent::started(label);
        const auto done = TransferEvent::completed(label, 10);
        const auto failed = TransferEvent::failed(label, QStringLiteral("disk full"));
        QVERIFY(!started.errorMessage && !done.errorMessage);
        QCOMPARE(failed.errorMessage.value_or(QString()), QStringLiteral("disk full"));
        // A failed event carries no size and no progress, while a completed one reports full
        // progress of 1.0.
        QCOMPARE(failed.fileSize, 0);
        QCOMPARE(failed.progress, 0.0);
        QCOMPARE(done.progress, 1.0);
        QCOMPARE(done.deviceName(), QStringLiteral("Pixel 7"));
    }
};

QTEST_GUILESS_MAIN(TestTransferEvent)
#include "tst_TransferEvent.moc"
