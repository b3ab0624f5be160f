/*
 * Tests the sync-check helpers. These build the JSON request body that lists files, read the
 * server's existingKeys answer into an optional set of keys, and derive the check URL from the
 * server address. The body is checked by parsing its JSON back and inspecting each member. The
 * parser is run against a table of well-formed and broken answers, and only a well-formed one may
 * yield a value. Each _data slot supplies rows that its partner slot runs once per row.
 */
#include "SyncCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using nv::send::CheckItem;

// Registering CheckItem as a metatype lets it be a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(CheckItem)

class tst_SyncCheck : public QObject
{
    Q_OBJECT

private slots:
    void buildsOneObjectPerFile_data()
    {
        QTest::addColumn<CheckItem>("item");
        QTest::newRow("plain") << CheckItem{QStringLiteral("0"), QStringLiteral("Pixel 7"), QStringLiteral("Camera"), QStringLiteral("a.jpg"), 1234};
        // 5,000,000,123 is above 2^32 (4,294,967,296), so any 32-bit truncation of the size fails
        // the integer comparison.
        QTest::newRow("beyond 32 bits") << CheckItem{QStringLiteral("7"), QStringLiteral("Pixel 7"), QStringLiteral("Camera"), QStringLiteral("v.mp4"), 5'000'000'123};
        QTest::newRow("unicode and quotes") << CheckItem{QStringLiteral("/home/u/Ảnh \"1\".jpg"), QStringLiteral("Điện thoại"), QStringLiteral("Ảnh"), QStringLiteral("Ảnh \"1\".jpg"), 1};
        // An empty folder must still arrive as a string member, which the isString check confirms,
        // rather than as null or a missing member.
        QTest::newRow("empty folder") << CheckItem{QStringLiteral("1"), QStringLiteral("PC"), QString(), QStringLiteral("b.png"), 9};
    }

    // Every field reaches the server as its own JSON member, keys always as text and sizes as exact integers.
    void buildsOneObjectPerFile()
    {
        QFETCH(CheckItem, item);
        // Two copies of the same item must give an array of two objects, so identical entries are
        // not merged.
        const QByteArray body = nv::send::buildSyncCheckBody({item, item});
        const QJsonArray items = QJsonDocument::fromJson(body).object().value(QLatin1String("items")).toArray();
        QCOMPARE(items.size(), 2);
        const QJsonObject json = items.first().toObject();
        // Exactly five members means no field is added or dropped beyond those compared below.
        QCOMPARE(json.size(), 5);
        QVERIFY(json.value(QLatin1String("key")).isString());
        QCOMPARE(json.value(QLatin1String("key")).toString(), item.key);
        QCOMPARE(json.value(QLatin1String("device")).toString(), item.device);
        QVERIFY(json.value(QLatin1String("folder")).isString());
        QCOMPARE(json.value(QLatin1String("folder")).toString(), item.folder);
        QCOMPARE(json.value(QLatin1String("fileName")).toString(), item.fileName);
        // toInteger(-1) yields -1 unless the value is an integer-valued number, so a size sent as
        // a string or a fraction fails here.
        QCOMPARE(json.value(QLatin1String("sizeBytes")).toInteger(-1), item.sizeBytes);
    }

    void buildsEmptyList()
    {
        // Even with no files the body is an object holding an empty items array, written as
        // compact JSON with no spaces.
        QCOMPARE(nv::send::buildSyncCheckBody({}), QByteArray(R"({"items":[]})"));
    }

    void parsesExistingKeys_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("some") << QByteArray(R"({"existingKeys":["0","2"]})") << true << QStringList{"0", "2"};
        QTest::newRow("none") << QByteArray(R"({"existingKeys":[]})") << true << QStringList{};
        // The result is a set, so a key the server repeats counts once.
        QTest::newRow("duplicates") << QByteArray(R"({"existingKeys":["1","1"]})") << true << QStringList{"1"};
        QTest::newRow("extra members ignored") << QByteArray(R"({"status":"ok","existingKeys":["3"]})") << true << QStringList{"3"};
        // A broken answer must not look like "nothing held" or "everything held".
        QTest::newRow("member missing") << QByteArray(R"({"existing":["0"]})") << false << QStringList{};
        QTest::newRow("not a list") << QByteArray(R"({"existingKeys":"0"})") << false << QStringList{};
        // A single non-string entry makes the whole answer invalid; it is not skipped.
        QTest::newRow("number among keys") << QByteArray(R"({"existingKeys":["0",1]})") << false << QStringList{};
        QTest::newRow("error object") << QByteArray(R"({"error":"boom"})") << false << QStringList{};
        QTest::newRow("top-level list") << QByteArray(R"(["0"])") << false << QStringList{};
        QTest::newRow("html") << QByteArray("<html>502 Bad Gateway</html>") << false << QStringList{};
        QTest::newRow("empty") << QByteArray() << false << QStringList{};
        QTest::newRow("truncated") << QByteArray(R"({"existingKeys":["0")") << false << QStringList{};
    }

    void parsesExistingKeys()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(QStringList, keys);
        const std::optional<QSet<QString>> parsed = nv::send::parseExistingKeys(body);
        // nullopt is the parser's signal for an unusable answer. It must appear exactly for the
        // rows marked invalid.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, QSet<QString>(keys.begin(), keys.end()));
    }

    void checkUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << "http://192.168.1.20:8765" << "http://192.168.1.20:8765/api/sync/check";
        QTest::newRow("slash") << "http://192.168.1.20:8765/" << "http://192.168.1.20:8765/api/sync/check";
        // The doubled slash and the query are dropped, and /api/sync/check is appended once after
        // the path prefix.
        QTest::newRow("prefix") << "https://pc.example/norvale//?x=1" << "https://pc.example/norvale/api/sync/check";
    }

    void checkUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        QCOMPARE(nv::send::syncCheckUrl(QUrl(server)).toString(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_SyncCheck)
#include "tst_SyncCheck.moc"
