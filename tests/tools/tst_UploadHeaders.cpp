/*
 * Tests how the upload HTTP headers are built from an UploadFileInfo, how the upload URL is
 * derived from the server address, and the default folder name taken from a file path. headerValue
 * finds a header by case-insensitive name and returns a marker when it is absent or repeated, so
 * each lookup also checks that the header occurs exactly once. The encoding rows put one name into
 * device, folder and file name together and expect the same percent-encoding in all three headers.
 */
#include "UploadHeaders.h"

#include <QTest>

using nv::send::buildUploadHeaders;
using nv::send::UploadFileInfo;

namespace {

// It walks the whole list, keeping the last matching value and counting every match.
QByteArray headerValue(const nv::send::HeaderList &headers, const QByteArray &name)
{
    QByteArray value;
    int count = 0;
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            value = v;
            ++count;
        }
    }
    // The marker never equals an expected value, so a missing or duplicated header fails the
    // comparison with readable output.
    return count == 1 ? value : QByteArrayLiteral("<missing or repeated>");
}

} // namespace

class tst_UploadHeaders : public QObject
{
    Q_OBJECT

private slots:
    void encodesNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("Camera") << QByteArray("Camera");
        // A space becomes %20, not "+".
        QTest::newRow("blank") << QStringLiteral("Pixel 7") << QByteArray("Pixel%207");
        QTest::newRow("slash") << QStringLiteral("a/b") << QByteArray("a%2Fb");
        // "+" and "=" become %2B and %3D, so a decoder that reads "+" as a space still gets the
        // original name back.
        QTest::newRow("plus stays a plus") << QStringLiteral("1+1=2.jpg") << QByteArray("1%2B1%3D2.jpg");
        QTest::newRow("percent sign") << QStringLiteral("100% done") << QByteArray("100%25%20done");
        // Non-ASCII characters are encoded as their UTF-8 bytes; for example, "Ả" becomes
        // %E1%BA%A2.
        QTest::newRow("vietnamese") << QStringLiteral("Ảnh đẹp 1.jpg") << QByteArray("%E1%BA%A2nh%20%C4%91%E1%BA%B9p%201.jpg");
        QTest::newRow("unreserved kept") << QStringLiteral("a-b_c.d~e") << QByteArray("a-b_c.d~e");
        // An empty name gives an empty header value, and the header must still be present exactly
        // once.
        QTest::newRow("empty") << QString() << QByteArray("");
    }

    // The same encoding applies to all three names, and what the receiver decodes is the original name.
    void encodesNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, encoded);
        UploadFileInfo info;
        info.device = name;
        info.folder = name;
        info.fileName = name;
        const auto headers = buildUploadHeaders(info);
        QCOMPARE(headerValue(headers, "x-device-name"), encoded);
        QCOMPARE(headerValue(headers, "x-folder-name"), encoded);
        QCOMPARE(headerValue(headers, "x-filename"), encoded);
        // Decoding the expected value must give back the original name, including the case of the
        // empty name.
        QCOMPARE(QUrl::fromPercentEncoding(encoded), name);
    }

    void carriesFileFacts()
    {
        UploadFileInfo info;
        info.token = QStringLiteral("norvale_vault_1700000000000_123456");
        info.modifiedMs = 1700000000123;
        // 5,000,000,000 is above 2^32, so content-length must be printed from a 64-bit value.
        info.size = 5'000'000'000; // beyond 32 bits
        info.sha256Hex = QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        const auto headers = buildUploadHeaders(info);
        // Eight headers in total: the three name headers plus the five checked here.
        QCOMPARE(headers.size(), 8);
        QCOMPARE(headerValue(headers, "x-vault-token"), QByteArray("norvale_vault_1700000000000_123456"));
        QCOMPARE(headerValue(headers, "x-timestamp"), QByteArray("1700000000123"));
        QCOMPARE(headerValue(headers, "x-sha256"), info.sha256Hex);
        QCOMPARE(headerValue(headers, "content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(headerValue(headers, "content-length"), QByteArray("5000000000"));
    }

    void uploadUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << "http://192.168.1.20:8765" << "http://192.168.1.20:8765/api/upload";
        QTest::newRow("trailing slash") << "http://192.168.1.20:8765/" << "http://192.168.1.20:8765/api/upload";
        // The path prefix is kept, and api/upload is appended after it.
        QTest::newRow("path prefix") << "https://nas.lan/norvale/" << "https://nas.lan/norvale/api/upload";
        QTest::newRow("ipv6") << "http://[::1]:8765" << "http://[::1]:8765/api/upload";
        // The query of the server address does not carry over into the upload URL.
        QTest::newRow("query dropped") << "http://h:1/?a=b" << "http://h:1/api/upload";
    }

    void uploadUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        QCOMPARE(nv::send::uploadUrl(QUrl(server)).toString(), expected);
    }

    void defaultFolderName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("parent") << "/home/u/Pictures/Camera/a.jpg" << "Camera";
        QTest::newRow("vietnamese parent") << "/data/Ảnh gia đình/a.jpg" << "Ảnh gia đình";
        // A file at the root has no parent folder name, so the result is empty.
        QTest::newRow("root") << "/a.jpg" << "";
    }

    void defaultFolderName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(nv::send::defaultFolderName(path), expected);
    }
};

QTEST_GUILESS_MAIN(tst_UploadHeaders)
#include "tst_UploadHeaders.moc"
