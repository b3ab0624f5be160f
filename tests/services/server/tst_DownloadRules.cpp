/*
 * Checks the helpers that shape file downloads: parsing a byte-range header against a file length,
 * building a Content-Disposition value and a MIME type from a name or path, and answering a
 * known-key check request. Each check is data-driven. A _data method fills a table of rows, and
 * the matching slot fetches one row per run and compares the helper's result with that row. The
 * helpers are called directly, with no server running.
 */
#include "services/server/CheckEndpoints.h"
#include "services/server/DownloadRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace nv;

using Range = std::pair<qint64, qint64>;

class TestDownloadRules : public QObject
{
    Q_OBJECT
private slots:
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("first");   // -1: the whole file with 200
        QTest::addColumn<qint64>("last");
        QTest::newRow("open end") << QByteArray("bytes=0-") << qint64(1000) << qint64(0) << qint64(999);
        QTest::newRow("inside") << QByteArray("bytes=100-199") << qint64(1000) << qint64(100) << qint64(199);
        QTest::newRow("reversed") << QByteArray("bytes=500-100") << qint64(1000) << qint64(-1) << qint64(-1);
        // A suffix range asks for the last N bytes: 1000 - 100 gives 900, so the range is
        // 900..999.
        QTest::newRow("suffix") << QByteArray("bytes=-100") << qint64(1000) << qint64(900) << qint64(999);
        // A suffix longer than the file is clipped to the whole file: -5000 on 1000 bytes gives
        // 0..999.
        QTest::newRow("suffix longer than file") << QByteArray("bytes=-5000") << qint64(1000) << qint64(0) << qint64(999);
        // An end past the last byte is rejected, not clipped, unlike the suffix case above.
        QTest::newRow("past the end") << QByteArray("bytes=0-5000") << qint64(1000) << qint64(-1) << qint64(-1);
        // A start equal to the length names no byte, so no range is returned.
        QTest::newRow("start past the end") << QByteArray("bytes=1000-") << qint64(1000) << qint64(-1) << qint64(-1);
        QTest::newRow("not bytes") << QByteArray("items=0-1") << qint64(1000) << qint64(-1) << qint64(-1);
        // A start that is not a number is read as 0, so x-9 becomes 0..9.
        QTest::newRow("junk start counts as 0") << QByteArray("bytes=x-9") << qint64(1000) << qint64(0) << qint64(9);
        // A zero-length file has no byte to serve, so even an open range gives nothing.
        QTest::newRow("empty file") << QByteArray("bytes=0-") << qint64(0) << qint64(-1) << qint64(-1);
        QTest::newRow("no header") << QByteArray() << qint64(1000) << qint64(-1) << qint64(-1);
    }
    void ranges()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, length);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const auto range = parseByteRange(header, length);
        // A negative first means the parse must return an empty optional. Otherwise value_or turns
        // an unexpected empty result into {-1, -1}, which fails the compare instead of
        // dereferencing an empty optional.
        if (first < 0)
            QVERIFY(!range);
        else
            QCOMPARE(range.value_or(Range{-1, -1}), (Range{first, last}));
    }

    void dispositionAndType()
    {
        // Non-ASCII letters and spaces are percent-encoded inside the quoted filename, while the
        // parentheses and the dot stay as they are.
        QCOMPARE(contentDisposition(QString::fromUtf8("Ảnh 1 (b).jpg")), QByteArray("inline; filename=\"%E1%BA%A2nh%201%20(b).jpg\""));
        // The extension is matched regardless of case. A path with no extension falls back to
        // application/octet-stream.
        QCOMPARE(mimeTypeForPath("/x/a.JPG"), QByteArray("image/jpeg"));
        QCOMPARE(mimeTypeForPath("/x/a.mp4"), QByteArray("video/mp4"));
        QCOMPARE(mimeTypeForPath("/x/noextension"), QByteArray("application/octet-stream"));
    }

    void knownKeyCheck_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("empty object") << QByteArray("{}") << 200 << QByteArray(R"({"existing":[],"needed":[]})");
        // Each entry of hashes goes to existing or needed in request order, and a repeated entry
        // is repeated in the answer.
        QTest::newRow("order and duplicates kept") << QByteArray(R"({"hashes":["b.jpg","x","a.jpg","b.jpg"]})") << 200
                                                   << QByteArray(R"({"existing":["b.jpg","a.jpg","b.jpg"],"needed":["x"]})");
        // Numbers are turned into text before the lookup, so 42 matches the known key "42" and 2.5
        // does not.
        QTest::newRow("numbers as text") << QByteArray(R"({"hashes":[42, 2.5]})") << 200 << QByteArray(R"({"existing":["42"],"needed":["2.5"]})");
        QTest::newRow("case matters") << QByteArray(R"({"hashes":["A.JPG"]})") << 200 << QByteArray(R"({"existing":[],"needed":["A.JPG"]})");
        // Any body that does not hold an object, or whose hashes is not a list, gives 500.
        QTest::newRow("not json") << QByteArray("{oops") << 500 << QByteArray();
        QTest::newRow("not an object") << QByteArray("[1]") << 500 << QByteArray();
        QTest::newRow("hashes not a list") << QByteArray(R"({"hashes":"a"})") << 500 << QByteArray();
    }
    void knownKeyCheck()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        // Every row uses the same known set. A 200 answer is compared as parsed JSON, so member
        // order and spacing do not matter. An error answer only needs a non-empty "error" string.
        const HttpResponse r = answerKnownKeyCheck(body, {"a.jpg", "b.jpg", "42"});
        QCOMPARE(r.status, status);
        if (status == 200)
            QCOMPARE(QJsonDocument::fromJson(r.body), QJsonDocument::fromJson(answer));
        else
            QVERIFY(!QJsonDocument::fromJson(r.body).object().value("error").toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDownloadRules)
#include "tst_DownloadRules.moc"
