// The read side of the sync server over real HTTP: catalog, checks, devices, files, downloads, thumbnails.
#include "services/server/SyncServer.h"
#include "services/storage/DesktopStorageService.h"
#include "support/HttpTestClient.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace nv;
using namespace nv::test;

namespace {
// Every url() call appends it as the vaultToken query parameter.
const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");
// Written to the sandbox outside the backup root; the path-trick tests require it never appears in
// any response.
const QByteArray kSecret = "outside the backup root";

// Writes the file, then sets its modification time to ms in UTC; false if either step fails. The
// set times give the catalog a known order.
bool writeWithTime(const QString &path, const QByteArray &data, qint64 ms)
{
    if (!writeFile(path, data))
        return false;
    QFile f(path);
    // QFile::setFileTime needs an open file, hence the ReadWrite open.
    return f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), QFileDevice::FileModificationTime);
}

// Encodes a solid-colour image as JPEG in memory, giving a real image the thumbnail code can
// decode.
QByteArray jpegBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}
} // namespace

class TestSyncServerLibrary : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<SyncServer> m_server;
    QString m_root;
    // A folder outside the backup root, registered with DesktopStorageService as a custom folder.
    QString m_custom;
    // 1000 bytes of i % 251, so a slice taken from a wrong offset shows different bytes.
    QByteArray m_thousand;

    // Appends the token with "&" after an existing query or "?" otherwise; "/api/files?device=X"
    // becomes ".../api/files?device=X&vaultToken=...".
    QString url(const QString &pathAndQuery) const
    {
        const QString sep = pathAndQuery.contains('?') ? "&" : "?";
        return QStringLiteral("http://127.0.0.1:%1%2%3vaultToken=%4").arg(m_server->port()).arg(pathAndQuery, sep, kToken);
    }
    // On an unexpected status it logs the path, status and first 200 body bytes and returns
    // {"unexpected": status}, so checks fail visibly instead of matching an empty object.
    QJsonObject getJson(const QString &pathAndQuery, int expectedStatus = 200)
    {
        const auto r = httpRequest("GET", url(pathAndQuery));
        if (r.status != expectedStatus)
            qWarning() << pathAndQuery << r.status << r.body.left(200);
        return r.status == expectedStatus ? QJsonDocument::fromJson(r.body).object() : QJsonObject{{"unexpected", r.status}};
    }
    // Sends no token; the check routes tested through it answer without one.
    QJsonObject postJson(const QString &path, const QByteArray &body)
    {
        return QJsonDocument::fromJson(httpRequest("POST", QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(path), {}, body).body).object();
    }
    // Collects one field from each item in order; a missing field gives an empty string.
    static QStringList names(const QJsonArray &items, const QString &key)
    {
        QStringList out;
        for (const auto &v : items)
            out << v.toObject().value(key).toString();
        return out;
    }

private slots:
    // Modification times are a day apart: note.txt day 6, a.jpg 5, deep.jpg 4, b.png 3, c.mp4 2,
    // custom d.jpg 1.
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_root = m_sandbox->path("backup");
        m_custom = m_sandbox->path("custom");
        m_thousand.resize(1000);
        for (int i = 0; i < 1000; ++i)
            m_thousand[i] = char(i % 251);
        const qint64 day = 86400000LL;
        QVERIFY(writeWithTime(m_root + "/Pixel 7/Camera/a.jpg", m_thousand, 1700000000000 + 5 * day));
        QVERIFY(writeWithTime(m_root + "/Pixel 7/Camera/2024/deep.jpg", jpegBytes(600, 400), 1700000000000 + 4 * day));
        QVERIFY(writeWithTime(m_root + "/Pixel 7/Trip/b.png", "png", 1700000000000 + 3 * day));
        QVERIFY(writeWithTime(m_root + "/Pixel 7/note.txt", "note", 1700000000000 + 6 * day));
        QVERIFY(writeWithTime(m_root + "/iPhone/Camera/c.mp4", "video", 1700000000000 + 2 * day));
        // A device folder with no files.
        QVERIFY(QDir().mkpath(m_root + "/Empty Phone"));
        // A thumbnail cache folder in the root, which listings must skip.
        QVERIFY(writeFile(m_root + "/.thumbnails/zz.thumb", "cache"));
        QVERIFY(writeWithTime(m_custom + "/Summer/d.jpg", "custom", 1700000000000 + 1 * day));
        QVERIFY(writeFile(m_sandbox->path("secret.txt"), kSecret));
        // Registered before start, so the first scan includes the custom folder.
        DesktopStorageService::addCustomFolder(m_custom);
        m_server = std::make_unique<SyncServer>();
        m_server->setListenAddress(QHostAddress::LocalHost);
        QVERIFY(runTask(m_server->start(m_root, {}, 0, kToken)));
    }
    void cleanup()
    {
        runTask(m_server->stop());
        m_server.reset();
        m_sandbox.reset();
    }

    void catalogListsBackupAndCustomFolders()
    {
        const QJsonObject o = getJson("/api/timeline/catalog");
        QCOMPARE(o.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(o.value("serverName").toString(), QHostInfo::localHostName());
        // Five media files: note.txt and the cache file do not count, and the custom d.jpg does;
        // they come newest first, day 5 down to day 1.
        QCOMPARE(o.value("totalFiles").toInt(), 5);
        const QJsonArray files = o.value("files").toArray();
        QCOMPARE(names(files, "fileName"), (QStringList{"a.jpg", "deep.jpg", "b.png", "c.mp4", "d.jpg"}));
        const QString pc = "PC (" + QHostInfo::localHostName() + ")";
        // Backup devices that hold files, then "PC (host)" for custom folders; "Empty Phone" has
        // none and is absent.
        QCOMPARE(o.value("devices").toArray().toVariantList(), (QVariantList{"Pixel 7", "iPhone", pc}));
        const QJsonObject a = files[0].toObject();
        QCOMPARE(a.value("id").toString(), computeMediaId("Pixel 7", "Camera", "a.jpg", 1000));
        QCOMPARE(a.value("folder").toString(), QStringLiteral("Camera"));
        QCOMPARE(a.value("lastModified").toInteger(), 1700000000000 + 5 * 86400000LL);
        QCOMPARE(files[1].toObject().value("folder").toString(), QStringLiteral("Camera"));  // deeper folders do not count
        QVERIFY(files[3].toObject().value("isVideo").toBool());
        const QJsonObject d = files[4].toObject();
        QCOMPARE(d.value("device").toString(), pc);
        QCOMPARE(d.value("folder").toString(), QStringLiteral("Summer"));
        QVERIFY(d.value("isCustomFolder").toBool());
        // The manifest repeats the same files array without a devices list.
        const QJsonObject manifest = getJson("/api/swarm/manifest");
        QCOMPARE(manifest.value("files").toArray(), files);
        QVERIFY(!manifest.contains("devices"));
        // Without the token the catalog is refused.
        QCOMPARE(httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/api/timeline/catalog").arg(m_server->port())).status, 403);
    }

    // The catalog is served from memory, so a new file only appears once refresh=1 forces a
    // rescan.
    void freshCatalogIsServedFromMemoryUntilRefreshAsked()
    {
        QVERIFY(writeFile(m_root + "/Pixel 7/Camera/new.jpg", "new"));
        QCOMPARE(getJson("/api/timeline/catalog").value("totalFiles").toInt(), 5);
        QCOMPARE(getJson("/api/timeline/catalog?refresh=1").value("totalFiles").toInt(), 6);
    }

    void knownKeysComeFromTheScan()
    {
        // Known keys come from the scan of the root and the custom folder; note.txt, not a media
        // file, is reported as needed, like the unknown zz.jpg.
        const QJsonObject o = postJson("/api/check", R"({"hashes":["d.jpg","deep.jpg","note.txt","zz.jpg"]})");
        QCOMPARE(o.value("existing").toArray().toVariantList(), (QVariantList{"d.jpg", "deep.jpg"}));
        QCOMPARE(o.value("needed").toArray().toVariantList(), (QVariantList{"note.txt", "zz.jpg"}));
    }

    // One item per row; held means its key comes back in existingKeys.
    void syncCheck_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<bool>("held");
        QTest::newRow("on disk, same size") << QByteArray(R"({"key":"k","device":"Pixel 7","fileName":"a.jpg","sizeBytes":1000})") << true;
        // A size of 0 skips the size comparison.
        QTest::newRow("on disk, size 0 means any") << QByteArray(R"({"key":"k","device":"Pixel 7","fileName":"a.jpg","sizeBytes":0})") << true;
        // 1000.7 is truncated to 1000 and matches a.jpg.
        QTest::newRow("fractional size truncated") << QByteArray(R"({"key":"k","device":"Pixel 7","fileName":"a.jpg","sizeBytes":1000.7})") << true;
        // b.png holds 3 bytes on disk, so a declared 9 is not held.
        QTest::newRow("other size, not catalogued") << QByteArray(R"({"key":"k","device":"Pixel 7","folder":"Trip","fileName":"b.png","sizeBytes":9})") << false;
        // There is no Elsewhere folder, but the catalog holds deep.jpg for Pixel 7, so it counts
        // as held.
        QTest::newRow("other folder, catalog match") << QByteArray(R"({"key":"k","device":"Pixel 7","folder":"Elsewhere","fileName":"deep.jpg"})") << true;
        // The device name is trimmed and its spaces collapsed before the lookup.
        QTest::newRow("collapsed device name") << QByteArray(R"({"key":"k","device":"  Pixel   7 ","fileName":"a.jpg"})") << true;
        QTest::newRow("no key") << QByteArray(R"({"device":"Pixel 7","fileName":"a.jpg"})") << false;
        QTest::newRow("not an object") << QByteArray(R"("a.jpg")") << false;
        // Dot segments cannot reach secret.txt in the sandbox.
        QTest::newRow("escape attempt") << QByteArray(R"({"key":"k","device":"..","folder":"..","fileName":"secret.txt"})") << false;
    }
    void syncCheck()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, held);
        const QJsonObject o = postJson("/api/sync/check", "{\"items\":[" + item + "]}");
        QCOMPARE(o.value("existingKeys").toArray().size(), held ? 1 : 0);
    }

    // A non-numeric sizeBytes fails the whole request with 500.
    void syncCheckRefusesBadShapes()
    {
        const auto r = httpRequest("POST", QStringLiteral("http://127.0.0.1:%1/api/sync/check").arg(m_server->port()), {},
                                   R"({"items":[{"key":"k","fileName":"a.jpg","sizeBytes":"big"}]})");
        QCOMPARE(r.status, 500);
    }

    void devicesWalkTheRoot()
    {
        const QJsonObject o = getJson("/api/devices");
        QCOMPARE(o.value("totalDevices").toInt(), 3);
        QJsonObject byName;
        for (const auto &v : o.value("devices").toArray())
            byName.insert(v.toObject().value("deviceName").toString(), v);
        // The dot-prefixed cache folder is not a device.
        QVERIFY(!byName.contains(".thumbnails"));
        const QJsonObject pixel = byName.value("Pixel 7").toObject();
        QCOMPARE(pixel.value("totalFiles").toInt(), 4);   // every file counts, not only media
        // The newest modification time among all files: note.txt on day 6.
        QCOMPARE(pixel.value("lastBackupTime").toInteger(), 1700000000000 + 6 * 86400000LL);
        QStringList folders;
        for (const auto &f : pixel.value("folders").toArray())
            folders << f.toString();
        folders.sort();
        // Only top-level folders; the nested 2024 is not listed.
        QCOMPARE(folders, (QStringList{"Camera", "Trip"}));
        // A device without files has a null lastBackupTime.
        QVERIFY(byName.value("Empty Phone").toObject().value("lastBackupTime").isNull());
    }

    void devicesWithoutRoot()
    {
        // A root that does not exist: no devices and no totalDevices key.
        runTask(m_server->updateBackupPath(m_sandbox->path("missing")));
        const QJsonObject o = getJson("/api/devices");
        QCOMPARE(o.value("devices").toArray().size(), 0);
        QVERIFY(!o.contains("totalDevices"));
        // The index was rebuilt for the new root: the old names are gone, custom ones stay.
        QCOMPARE(postJson("/api/check", R"({"hashes":["a.jpg","d.jpg"]})").value("existing").toArray().toVariantList(), QVariantList{"d.jpg"});
    }

    void filesListing()
    {
        // All files under the device, at any depth.
        const QJsonObject all = getJson("/api/files?device=Pixel%207");
        QCOMPARE(all.value("totalCount").toInt(), 4);
        QMap<QString, QString> folderOf;
        for (const auto &v : all.value("files").toArray())
            folderOf.insert(v.toObject().value("fileName").toString(), v.toObject().value("folder").toString());
        // The folder field is the immediate parent folder, so deep.jpg reports "2024" and a file
        // directly under the device reports the device name.
        QCOMPARE(folderOf.value("deep.jpg"), QStringLiteral("2024"));
        QCOMPARE(folderOf.value("note.txt"), QStringLiteral("Pixel 7"));
        const QJsonObject camera = getJson("/api/files?device=Pixel%207&folder=Camera");
        // Filtering by folder lists only its direct files, leaving out Camera/2024/deep.jpg.
        QCOMPARE(names(camera.value("files").toArray(), "fileName"), QStringList{"a.jpg"});
        QCOMPARE(camera.value("folder").toString(), QStringLiteral("Camera"));
        QCOMPARE(getJson("/api/files?device=Nobody").value("totalCount").toInt(), 0);
        // getJson returns the parsed error body on the expected 400, so a non-empty object shows
        // that the 400 arrived.
        QCOMPARE(getJson("/api/files", 400).isEmpty(), false);
        QCOMPARE(getJson("/api/files?device=..", 400).isEmpty(), false);
    }

    void downloads()
    {
        const QString id = computeMediaId("Pixel 7", "Camera", "a.jpg", 1000);
        const auto whole = httpRequest("GET", url("/api/download?id=" + id));
        QCOMPARE(whole.status, 200);
        QVERIFY(whole.body == m_thousand);
        QCOMPARE(whole.header("content-type"), QByteArray("image/jpeg"));
        QCOMPARE(whole.header("content-disposition"), QByteArray("inline; filename=\"a.jpg\""));
        QCOMPARE(whole.header("accept-ranges"), QByteArray("bytes"));
        QCOMPARE(whole.header("cache-control"), QByteArray("public, max-age=86400"));
        // A suffix range of 100 bytes of 1000 gives 206 with bytes 900-999.
        const auto tail = httpRequest("GET", url("/api/download?id=" + id), {{"Range", "bytes=-100"}});
        QCOMPARE(tail.status, 206);
        QCOMPARE(tail.header("content-range"), QByteArray("bytes 900-999/1000"));
        QVERIFY(tail.body == m_thousand.mid(900));
        // A start after the end is ignored and the whole 1000 bytes come back.
        QCOMPARE(httpRequest("GET", url("/api/download?id=" + id), {{"Range", "bytes=500-100"}}).body.size(), 1000);
        // device and fileName without a folder reach a file directly under the device folder.
        const auto rootFile = httpRequest("GET", url("/api/download?device=Pixel%207&fileName=note.txt"));
        QCOMPARE(rootFile.body, QByteArray("note"));
        QCOMPARE(httpRequest("GET", url("/api/download?device=Pixel%207&fileName=nope.jpg")).status, 404);
        // Neither id nor fileName: 400.
        QCOMPARE(httpRequest("GET", url("/api/download?device=Pixel%207")).status, 400);
        // HEAD gives the download's headers, Content-Length included, with no body.
        const auto head = httpRequest("HEAD", url("/api/download?id=" + id));
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("content-length"), QByteArray("1000"));
        QVERIFY(head.body.isEmpty());
    }

    void pathTricksReadNothingOutside_data()
    {
        QTest::addColumn<QString>("query");
        // Five path tricks for each of the three endpoints, fifteen rows.
        for (const QString endpoint : {"/api/download", "/api/thumbnail", "/api/files"}) {
            const QByteArray e = endpoint.toUtf8();
            QTest::newRow(e + " dots") << endpoint + "?device=..&folder=..&fileName=secret.txt";
            QTest::newRow(e + " encoded slashes") << endpoint + "?device=..%2F..&fileName=secret.txt";
            // @ROOT@ is replaced in the test body by the percent-encoded absolute sandbox path.
            QTest::newRow(e + " absolute") << endpoint + "?device=@ROOT@&fileName=secret.txt";
            QTest::newRow(e + " in the name") << endpoint + "?device=Pixel%207&folder=..&fileName=..%2F..%2Fsecret.txt";
            QTest::newRow(e + " backslashes") << endpoint + "?device=..%5C..&fileName=secret.txt";
        }
    }
    void pathTricksReadNothingOutside()
    {
        QFETCH(QString, query);
        // Puts the sandbox's absolute path in place of @ROOT@ before the request.
        query.replace("@ROOT@", QString::fromLatin1(QUrl::toPercentEncoding(m_sandbox->root())));
        const auto r = httpRequest("GET", url(query));
        QVERIFY2(!r.body.contains(kSecret), qPrintable(query));
        // Only 400 or 404 are allowed, or 200 for the listing endpoint.
        QVERIFY2(r.status == 400 || r.status == 404 || (r.status == 200 && query.startsWith("/api/files")), qPrintable(QString::number(r.status)));
        // A listing may fall back to a folder inside the root, never to one outside it.
        QVERIFY(!r.body.contains("secret.txt"));
    }

    void thumbnails()
    {
        // deep.jpg lies in Camera/2024, but its id uses "Camera", the top-level folder the catalog
        // reports.
        const QString deepId = computeMediaId("Pixel 7", "Camera", "deep.jpg", QFileInfo(m_root + "/Pixel 7/Camera/2024/deep.jpg").size());
        const auto image = httpRequest("GET", url("/api/thumbnail?id=" + deepId));
        QCOMPARE(image.status, 200);
        QCOMPARE(image.header("content-type"), QByteArray("image/png"));
        QCOMPARE(image.header("cache-control"), QByteArray("public, max-age=31536000, immutable"));
        // The 600x400 source gives a PNG 260 pixels wide, also cached as .thumbnails/<id>.thumb.
        QCOMPARE(QImage::fromData(image.body).width(), 260);
        QVERIFY(QFile::exists(m_root + "/.thumbnails/" + deepId + ".thumb"));
        const QString videoId = computeMediaId("iPhone", "Camera", "c.mp4", 5);
        // A video gets 204 with no image.
        QCOMPARE(httpRequest("GET", url("/api/thumbnail?id=" + videoId)).status, 204);
        // An id absent from the catalog gives 404 with "Media item not found".
        const auto unknown = httpRequest("GET", url("/api/thumbnail?id=0000000000000000"));
        QCOMPARE(unknown.status, 404);
        QCOMPARE(QJsonDocument::fromJson(unknown.body).object().value("error").toString(), QStringLiteral("Media item not found"));
        // A named file that is absent on disk gives "Source file missing on disk".
        const auto missing = httpRequest("GET", url("/api/thumbnail?device=Pixel%207&folder=Camera&fileName=gone.jpg"));
        QCOMPARE(QJsonDocument::fromJson(missing.body).object().value("error").toString(), QStringLiteral("Source file missing on disk"));
        // Without an id the cache file is named after device, folder and name.
        QCOMPARE(httpRequest("GET", url("/api/thumbnail?device=Pixel%207&folder=Camera%2F2024&fileName=deep.jpg")).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestSyncServerLibrary)
#include "tst_SyncServerLibrary.moc"
