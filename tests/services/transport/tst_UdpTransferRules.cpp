/*
 * Data-driven Qt tests for the UDP transfer helpers: each *_data slot builds named rows of inputs
 * and expected results, and its matching slot fetches one row at a time and compares.
 * chunkFileOffset maps a chunk index to a byte offset or to nothing, chunkProgress turns a
 * received count into a fraction, and parseFileStart reads the numeric fields of a file-start JSON
 * message.
 */
#include "services/transport/UdpTransferRules.h"

#include <QTest>

#include <limits>

using namespace nv;

class TestUdpTransferRules : public QObject
{
    Q_OBJECT
private slots:
    void chunkOffsets_data()
    {
        QTest::addColumn<quint32>("index");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<int>("length");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("offset");   // -1: dropped
        // The offset is index times chunk size, 3 × 1024 = 3072; in these rows a file size of 0
        // puts no end bound on the chunk.
        QTest::newRow("third chunk") << 3u << qint64(1024) << 1000 << qint64(0) << qint64(3072);
        // The index is the largest quint32, so the product, about 5.15e12, fits only once the
        // arithmetic is 64-bit.
        QTest::newRow("past 4 GiB") << 0xFFFFFFFFu << qint64(1200) << 1200 << qint64(0) << qint64(0xFFFFFFFFll * 1200);
        // Offset 1024 plus 976 bytes ends at 2000, equal to the file size, so the chunk is kept;
        // the next row's 977 bytes end at 2001 and it is dropped.
        QTest::newRow("ends exactly at the size") << 1u << qint64(1024) << 976 << qint64(2000) << qint64(1024);
        QTest::newRow("one byte beyond the size") << 1u << qint64(1024) << 977 << qint64(2000) << qint64(-1);
        // 2 × (max/2 + 1) exceeds the qint64 maximum, so the chunk is rejected instead of
        // wrapping.
        QTest::newRow("offset overflows") << 2u << std::numeric_limits<qint64>::max() / 2 + 1 << 0 << qint64(0) << qint64(-1);
        // Offset max plus a length of 1 would pass the qint64 maximum.
        QTest::newRow("end overflows") << 1u << std::numeric_limits<qint64>::max() << 1 << qint64(0) << qint64(-1);
        // Offset max − 1 plus 1 lands exactly on the maximum and is still accepted.
        QTest::newRow("largest end") << 1u << std::numeric_limits<qint64>::max() - 1 << 1 << qint64(0) << std::numeric_limits<qint64>::max() - 1;
    }
    void chunkOffsets()
    {
        QFETCH(quint32, index);
        QFETCH(qint64, chunkSize);
        QFETCH(int, length);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, offset);
        // value_or(-1) turns a rejected chunk into the -1 that the data rows use for dropped.
        QCOMPARE(chunkFileOffset(index, chunkSize, length, fileSize).value_or(-1), offset);
    }

    void progress_data()
    {
        QTest::addColumn<int>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("progress");
        // 2 of 4 gives 0.5; a complete or oversized count and a total of zero or below all report
        // 0.99, never 1.
        QTest::newRow("half") << 2 << qint64(4) << 0.5;
        QTest::newRow("all held at 0.99") << 4 << qint64(4) << 0.99;
        QTest::newRow("more than announced") << 9 << qint64(4) << 0.99;
        QTest::newRow("no total") << 1 << qint64(0) << 0.99;
        QTest::newRow("negative total") << 1 << qint64(-3) << 0.99;
    }
    void progress()
    {
        QFETCH(int, received);
        QFETCH(qint64, total);
        // QTEST compares against the "progress" column of the current row.
        QTEST(chunkProgress(received, total), "progress");
    }

    void fileStartNumbers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("transferId");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("timestamp");   // -1: none
        // Absent fields take defaults: file size 0, chunk size 1024 and no timestamp.
        QTest::newRow("defaults") << QByteArray(R"({"transferId":1})") << qint64(1) << qint64(0) << qint64(1024) << qint64(-1);
        // Fractional numbers truncate toward zero: 10.9 becomes 10, 1200.5 becomes 1200, 1.7e12
        // becomes 1700000000000.
        QTest::newRow("reals truncate") << QByteArray(R"({"transferId":2,"fileSize":10.9,"chunkSize":1200.5,"timestamp":1.7e12})")
                                        << qint64(2) << qint64(10) << qint64(1200) << qint64(1700000000000);
        // 9007199254740993 is 2^53 + 1, which a double cannot represent, so the id must come
        // through as an exact integer.
        QTest::newRow("large id exact") << QByteArray(R"({"transferId":9007199254740993})") << qint64(9007199254740993) << qint64(0) << qint64(1024) << qint64(-1);
        // A negative id is accepted, and a file size given as a string falls back to the default
        // 0.
        QTest::newRow("negative id") << QByteArray(R"({"transferId":-7,"fileSize":"12"})") << qint64(-7) << qint64(0) << qint64(1024) << qint64(-1);
    }
    void fileStartNumbers()
    {
        QFETCH(QByteArray, json);
        // Edited as text: integers beyond 2^53 stay exact.
        const QByteArray text = json.left(json.size() - 1) + R"(,"vaultToken":"t"})";
        // The appended vaultToken equals the token passed here, so every row expects an Accepted
        // outcome.
        const UdpFileStartParse parsed = parseFileStart(text, u"t", 0);
        QCOMPARE(parsed.outcome, UdpFileStartParse::Outcome::Accepted);
        QTEST(parsed.start.transferId, "transferId");
        QTEST(parsed.start.fileSize, "fileSize");
        QTEST(parsed.start.chunkSize, "chunkSize");
        QTEST(parsed.start.timestamp.value_or(-1), "timestamp");
    }
};

QTEST_GUILESS_MAIN(TestUdpTransferRules)
#include "tst_UdpTransferRules.moc"
