/*
 * Tests SecretProtector, which turns a clear string into a value made of the "nvsec1:" prefix and
 * base64, and turns it back, using a per-user key file. protect creates the key on first use and
 * reuses it afterwards. unprotect returns unprefixed text unchanged. For a prefixed value it
 * cannot open, it logs a warning and returns nullopt. The damage cases edit the decoded body to
 * show that a changed byte or a shortened body is rejected.
 */
#include "services/platform/SecretProtector.h"
#include "support/TestSandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using nv::SecretProtector;

class tst_SecretProtector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void sameTextProtectsDifferently();
    void keyFileIsPrivateAndKept();
    void legacyClearTextPassesThrough_data();
    void legacyClearTextPassesThrough();
    void unreadableValues_data();
    void unreadableValues();
    void lostKey();
    void foreignKey();

private:
    std::unique_ptr<nv::test::TestSandbox> m_sandbox;
};

void tst_SecretProtector::init() { m_sandbox = std::make_unique<nv::test::TestSandbox>(); }

void tst_SecretProtector::cleanup() { m_sandbox.reset(); }

void tst_SecretProtector::roundTrip_data()
{
    QTest::addColumn<QString>("clearText");
    QTest::newRow("vault token") << "norvale_vault_1234567890123_004567";
    QTest::newRow("empty") << "";
    QTest::newRow("non-ascii") << "Ổ đĩa của tôi";
    // Clear text that already carries the prefix is still wrapped, and it comes back unchanged.
    QTest::newRow("looks protected") << "nvsec1:AAAA";
    QTest::newRow("long") << QString(5000, QLatin1Char('x'));
}

void tst_SecretProtector::roundTrip()
{
    QFETCH(QString, clearText);
    const QString stored = SecretProtector::protect(clearText);
    QVERIFY(stored.startsWith(QStringLiteral("nvsec1:")));
    QVERIFY(SecretProtector::isProtected(stored));
    // An empty string is contained in every string, so the leak check applies only to non-empty
    // text.
    if (!clearText.isEmpty())
        QVERIFY(!stored.contains(clearText));
    const std::optional<QString> back = SecretProtector::unprotect(stored);
    QVERIFY(back.has_value());
    QCOMPARE(*back, clearText);
}

void tst_SecretProtector::sameTextProtectsDifferently()
{
    const QString text = QStringLiteral("norvale_vault_1234567890123_004567");
    const QString first = SecretProtector::protect(text);
    const QString second = SecretProtector::protect(text);
    QVERIFY(!first.isEmpty());
    QVERIFY(first != second); // a fresh nonce each time
    QCOMPARE(SecretProtector::unprotect(second), std::optional<QString>(text));
}

void tst_SecretProtector::keyFileIsPrivateAndKept()
{
    const QString keyPath = SecretProtector::keyFilePath();
    // The key path lies under the sandbox home, and no key exists before the first protect.
    QCOMPARE(keyPath, m_sandbox->home() + QStringLiteral("/.local/share/Norvale/secret.key"));
    QVERIFY(!QFile::exists(keyPath));

    QVERIFY(!SecretProtector::protect(QStringLiteral("a")).isEmpty());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &info), 0);
    // The permission bits must be owner read and write only, and the key must be exactly 32 bytes.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_size, off_t(32));

    const QByteArray key = nv::test::readFile(keyPath);
    QVERIFY(!SecretProtector::protect(QStringLiteral("b")).isEmpty());
    // A second protect must reuse the existing key byte for byte.
    QCOMPARE(nv::test::readFile(keyPath), key);
}

void tst_SecretProtector::legacyClearTextPassesThrough_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("token") << "norvale_vault_1234567890123_004567";
    QTest::newRow("odd text") << "abc";
    // The prefix counts only at the very start of the value.
    QTest::newRow("prefix not at start") << "x nvsec1:AAAA";
    QTest::newRow("empty") << "";
}

void tst_SecretProtector::legacyClearTextPassesThrough()
{
    QFETCH(QString, stored);
    QCOMPARE(SecretProtector::unprotect(stored), std::optional<QString>(stored));
    QVERIFY(!SecretProtector::isProtected(stored));
}

namespace {

enum class Damage { FlipCiphertext, FlipTag, Truncate, PrefixOnly, NotBase64 };

QString damaged(const QString &good, Damage damage)
{
    const QString prefix = QStringLiteral("nvsec1:");
    // The body after the prefix is decoded, damaged as raw bytes and then re-encoded, so the
    // prefix and base64 form stay valid.
    QByteArray sealed = QByteArray::fromBase64(good.mid(prefix.size()).toLatin1());
    switch (damage) {
    case Damage::FlipCiphertext:
        sealed[15] = char(sealed[15] ^ 0x01);
        break;
    case Damage::FlipTag:
        sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 0x80);
        break;
    case Damage::Truncate:
        sealed = sealed.left(20);
        break;
    case Damage::PrefixOnly:
        return prefix;
    case Damage::NotBase64:
        return prefix + QStringLiteral("@@not base64@@");
    }
    return prefix + QString::fromLatin1(sealed.toBase64());
}

} // namespace

void tst_SecretProtector::unreadableValues_data()
{
    QTest::addColumn<int>("damage");
    QTest::newRow("ciphertext changed") << int(Damage::FlipCiphertext);
    QTest::newRow("tag changed") << int(Damage::FlipTag);
    QTest::newRow("shorter than nonce and tag") << int(Damage::Truncate);
    QTest::newRow("prefix only") << int(Damage::PrefixOnly);
    QTest::newRow("not base64") << int(Damage::NotBase64);
}

void tst_SecretProtector::unreadableValues()
{
    QFETCH(int, damage);
    const QString good = SecretProtector::protect(QStringLiteral("norvale_vault_1234567890123_004567"));
    // The intact value must open first, so the failure below comes from the damage alone.
    QVERIFY(SecretProtector::unprotect(good).has_value());
    const QString stored = damaged(good, Damage(damage));
    // The warning must appear, and declaring it here keeps it from counting as unexpected output.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[SecretProtector\\] Cannot unprotect")));
    QCOMPARE(SecretProtector::unprotect(stored), std::nullopt);
}

void tst_SecretProtector::lostKey()
{
    const QString stored = SecretProtector::protect(QStringLiteral("norvale_vault_1234567890123_004567"));
    QVERIFY(QFile::remove(SecretProtector::keyFilePath()));
    // With the key file deleted, unprotect refuses the value and its warning mentions that the key
    // is missing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[SecretProtector\\] Cannot unprotect.*missing")));
    QCOMPARE(SecretProtector::unprotect(stored), std::nullopt);
}

void tst_SecretProtector::foreignKey()
{
    const QString stored = SecretProtector::protect(QStringLiteral("norvale_vault_1234567890123_004567"));
    QVERIFY(QFile::remove(SecretProtector::keyFilePath()));
    // This protect writes a fresh key, so the older value no longer opens and the warning says the
    // key does not match.
    QVERIFY(!SecretProtector::protect(QStringLiteral("new key")).isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[SecretProtector\\] Cannot unprotect.*does not match")));
    QCOMPARE(SecretProtector::unprotect(stored), std::nullopt);
}

QTEST_GUILESS_MAIN(tst_SecretProtector)
#include "tst_SecretProtector.moc"
