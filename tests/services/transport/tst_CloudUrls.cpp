/*
 * Tests cloud::httpUrl and cloud::webSocketUrl, which join a base address with a path and a query.
 * They give no value when the base is unusable. The tests also cover cloud::withoutTokenValue,
 * which renders a URL for logs with the vaultToken value blanked. Each row gives a base and the
 * expected http and WebSocket text.
 */
#include "services/transport/CloudUrls.h"

#include <QTest>

using namespace nv;

class TestCloudUrls : public QObject
{
    Q_OBJECT
private slots:
    void buildsCallAndRelayUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("http");        // "" means refused
        QTest::addColumn<QString>("webSocket");
        QTest::newRow("https") << "https://cloud.example.org" << "https://cloud.example.org/api/relay?role=host" << "wss://cloud.example.org/api/relay?role=host";
        QTest::newRow("http with port") << "http://127.0.0.1:9000" << "http://127.0.0.1:9000/api/relay?role=host" << "ws://127.0.0.1:9000/api/relay?role=host";
        QTest::newRow("trailing slash") << "https://cloud.example.org/" << "https://cloud.example.org/api/relay?role=host" << "wss://cloud.example.org/api/relay?role=host";
        // A path in the base is kept, and the API path is appended after it.
        QTest::newRow("path prefix") << "https://example.org/norvale/" << "https://example.org/norvale/api/relay?role=host" << "wss://example.org/norvale/api/relay?role=host";
        // Blanks around the base are trimmed and the scheme is lowercased; https becomes wss in
        // the WebSocket form.
        QTest::newRow("upper-case scheme, blanks") << "  HTTPS://cloud.example.org  " << "https://cloud.example.org/api/relay?role=host" << "wss://cloud.example.org/api/relay?role=host";
        // The base's own query and fragment are dropped, and an IPv6 host keeps its brackets.
        QTest::newRow("base query dropped") << "http://[::1]:8080/?x=1#f" << "http://[::1]:8080/api/relay?role=host" << "ws://[::1]:8080/api/relay?role=host";
        QTest::newRow("empty") << "" << "" << "";
        // Only http and https bases are accepted, so a wss base is refused even though wss is an
        // output scheme.
        QTest::newRow("ws base") << "wss://cloud.example.org" << "" << "";
        QTest::newRow("ftp") << "ftp://cloud.example.org" << "" << "";
        QTest::newRow("no host") << "https://" << "" << "";
        // Without a scheme the base is refused.
        QTest::newRow("bare host") << "cloud.example.org" << "" << "";
    }
    void buildsCallAndRelayUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, http);
        QFETCH(QString, webSocket);
        const QUrlQuery query(QStringLiteral("role=host"));
        const auto call = cloud::httpUrl(base, QStringLiteral("/api/relay"), query);
        const auto relay = cloud::webSocketUrl(base, QStringLiteral("/api/relay"), query);
        // An empty result is compared as an empty string, matching the refused rows.
        QCOMPARE(call ? call->toString() : QString(), http);
        QCOMPARE(relay ? relay->toString() : QString(), webSocket);
    }

    void tokenValueLeftOutOfLogText()
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("role"), QStringLiteral("host"));
        query.addQueryItem(QStringLiteral("vaultToken"), QStringLiteral("norvale_vault_1234567890123_654321"));
        const auto url = cloud::webSocketUrl(QStringLiteral("https://c.example.org"), QStringLiteral("/api/relay"), query);
        QVERIFY(url);
        // This first proves the token is in the URL, so the next check shows that
        // withoutTokenValue really removes it.
        QVERIFY(url->toString().contains(QStringLiteral("654321")));
        // The key stays in the query with an empty value, and the other items stay in their order.
        QCOMPARE(cloud::withoutTokenValue(*url), QStringLiteral("wss://c.example.org/api/relay?role=host&vaultToken="));
        // A URL without vaultToken comes back as its plain text.
        QCOMPARE(cloud::withoutTokenValue(QUrl(QStringLiteral("http://h/p?a=1"))), QStringLiteral("http://h/p?a=1"));
    }
};

QTEST_GUILESS_MAIN(TestCloudUrls)
#include "tst_CloudUrls.moc"
