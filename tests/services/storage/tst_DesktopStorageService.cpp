/*
 * Tests the desktop storage service. Its static methods read and write one preference file located
 * through the environment, here under the home folder of a fresh sandbox made for each test. The
 * cases cover the choice of backup root and its fallback, recreating a stored folder, and the
 * ordered custom folder list. They also cover vault tokens and how they are protected at rest, the
 * close-to-tray and endpoint settings, the STUN port check, and disk space for existing, missing
 * and empty paths. Helpers read and write the same store directly and read the raw file, so tests
 * can seed values and check what is really on disk.
 */
#include "services/platform/SecretProtector.h"
#include "services/storage/DesktopStorageService.h"
#include "support/TestSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <memory>

using nv::DesktopStorageService;
using nv::PathStyle;
using nv::SecretProtector;

// This declaration lets PathStyle be a data column in defaultBackupRoot_data.
Q_DECLARE_METATYPE(nv::PathStyle)

namespace {

// The preference key under which the vault token is stored; tests use it to seed and inspect the
// stored value.
const QString kTokenKey = QStringLiteral("norvale_desktop_vault_token");
// A generated token is a 14-character prefix, a 13-digit number with no leading zero, an
// underscore and six digits, 34 characters in all.
const QRegularExpression kTokenForm(QStringLiteral("^norvale_vault_[1-9][0-9]{12}_[0-9]{6}$"));

// Opens the store anew on each call, so the value read is whatever was last saved to the file.
QVariant storedValue(const QString &key) { return DesktopStorageService::openPreferences()->value(key); }

// sync writes the value to the file at once, so the service sees it on its next read.
void storeValue(const QString &key, const QVariant &value)
{
    auto prefs = DesktopStorageService::openPreferences();
    prefs->setValue(key, value);
    prefs->sync();
}

// The raw file bytes let tests check that a secret never appears there as clear text.
QByteArray preferencesBytes() { return nv::test::readFile(DesktopStorageService::preferencesFilePath()); }

} // namespace

class tst_DesktopStorageService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void preferencesFollowTheEnvironment();

    void defaultBackupRoot_data();
    void defaultBackupRoot();
    void firstStartUsesDocuments();
    void blockedDefaultFallsBack();
    void storedFolderDeletedIsRecreated();
    void setBackupDirectoryPathFailure_data();
    void setBackupDirectoryPathFailure();

    void customFolders_data();
    void customFolders();

    void makeVaultToken_data();
    void makeVaultToken();
    void generatedTokensHaveTheForm();
    void vaultTokenIsStableAndNeverClearText();
    void storedTokenReturnedUnchanged_data();
    void storedTokenReturnedUnchanged();
    void newTokenWhenTheOldIsGone_data();
    void newTokenWhenTheOldIsGone();

    void closeToTray();
    void endpointSettings();
    void badStunPortFallsBack_data();
    void badStunPortFallsBack();

    void diskSpaceOfSandbox();
    void diskSpaceOfMissingPath();
    void diskSpaceOfEmptyPath();

private:
    std::unique_ptr<nv::test::TestSandbox> m_sandbox;
};

// A new sandbox per test means the preference file and the home folders start absent.
void tst_DesktopStorageService::init() { m_sandbox = std::make_unique<nv::test::TestSandbox>(); }

void tst_DesktopStorageService::cleanup() { m_sandbox.reset(); }

// The store must be looked up from the environment on every call, never from a per-process cache.
void tst_DesktopStorageService::preferencesFollowTheEnvironment()
{
    // The file lies in the .config folder under the sandbox home, so the sandbox decides where it
    // is.
    QCOMPARE(DesktopStorageService::preferencesFilePath(),
             m_sandbox->home() + QStringLiteral("/.config/Norvale/Norvale Desktop.conf"));
    // Writing any setting creates the file.
    DesktopStorageService::setCloseToTray(false);
    QVERIFY(QFile::exists(DesktopStorageService::preferencesFilePath()));

    // The old sandbox goes first: its destructor restores the environment it found.
    m_sandbox.reset();
    m_sandbox = std::make_unique<nv::test::TestSandbox>();
    // The new sandbox gives the default back and has no file, which holds only if the path is
    // worked out again on this call.
    QCOMPARE(DesktopStorageService::getCloseToTray(), true);
    QVERIFY(!QFile::exists(DesktopStorageService::preferencesFilePath()));
}

void tst_DesktopStorageService::defaultBackupRoot_data()
{
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<bool>("driveD");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("fallback");

    // On Windows with drive D, the default sits at D's root; without D it goes under Documents.
    // The fallback always goes under Documents, using the underscore form of the name.
    QTest::newRow("windows with D") << PathStyle::Windows << true << "C:/Users/An/Documents"
                                    << "D:\\Norvale Backup" << "C:\\Users\\An\\Documents\\Norvale_Backup";
    QTest::newRow("windows without D") << PathStyle::Windows << false << "C:/Users/An/Documents"
                                       << "C:\\Users\\An\\Documents\\Norvale Backup"
                                       << "C:\\Users\\An\\Documents\\Norvale_Backup";
    // Backslashes are used whichever separator the documents path was written with, and a trailing
    // separator is not doubled.
    QTest::newRow("windows native, trailing separator") << PathStyle::Windows << false << "C:\\Users\\An\\Documents\\"
                                                        << "C:\\Users\\An\\Documents\\Norvale Backup"
                                                        << "C:\\Users\\An\\Documents\\Norvale_Backup";
    // At a drive root the folder name follows "E:" after a single backslash.
    QTest::newRow("windows documents at a drive root") << PathStyle::Windows << false << "E:/"
                                                       << "E:\\Norvale Backup" << "E:\\Norvale_Backup";
    // POSIX style ignores the drive D flag and joins with a forward slash.
    QTest::newRow("posix ignores D") << PathStyle::Posix << true << "/home/an/Documents"
                                     << "/home/an/Documents/Norvale Backup" << "/home/an/Documents/Norvale_Backup";
    QTest::newRow("posix trailing slash") << PathStyle::Posix << false << "/home/an/Documents/"
                                          << "/home/an/Documents/Norvale Backup" << "/home/an/Documents/Norvale_Backup";
    // On POSIX a backslash is an ordinary name character and is kept as it is.
    QTest::newRow("posix keeps a backslash in a name") << PathStyle::Posix << false << "/home/a\\b"
                                                       << "/home/a\\b/Norvale Backup" << "/home/a\\b/Norvale_Backup";
}

void tst_DesktopStorageService::defaultBackupRoot()
{
    QFETCH(PathStyle, style);
    QFETCH(bool, driveD);
    QFETCH(QString, documents);
    QFETCH(QString, expected);
    QFETCH(QString, fallback);
    QCOMPARE(nv::defaultBackupRoot(style, driveD, documents), expected);
    QCOMPARE(nv::fallbackBackupRoot(style, documents), fallback);
}

void tst_DesktopStorageService::firstStartUsesDocuments()
{
    const QString expected = m_sandbox->home() + QStringLiteral("/Documents/Norvale Backup");
    // The first call creates the default folder under the sandbox Documents and stores its path.
    QCOMPARE(DesktopStorageService::getBackupDirectoryPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(storedValue(QStringLiteral("norvale_desktop_backup_path")).toString(), expected);
    // Storing the default does not count as a configured path, and a second call returns the same
    // folder.
    QCOMPARE(DesktopStorageService::hasConfiguredBackupPath(), false);
    QCOMPARE(DesktopStorageService::getBackupDirectoryPath(), expected);
}

void tst_DesktopStorageService::blockedDefaultFallsBack()
{
    const QString documents = m_sandbox->home() + QStringLiteral("/Documents");
    // A plain file at the default path blocks the folder from being made there.
    QVERIFY(nv::test::writeFile(documents + QStringLiteral("/Norvale Backup"), "a file in the way"));

    // One warning is expected for the failed create. The underscore folder is then made and
    // stored, and it still does not count as configured.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^\\[DesktopStorageService\\] Error creating default backup dir: .+")));
    const QString expected = documents + QStringLiteral("/Norvale_Backup");
    QCOMPARE(DesktopStorageService::getBackupDirectoryPath(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(storedValue(QStringLiteral("norvale_desktop_backup_path")).toString(), expected);
    QCOMPARE(DesktopStorageService::hasConfiguredBackupPath(), false);
}

void tst_DesktopStorageService::storedFolderDeletedIsRecreated()
{
    // The chosen folder has a non-ASCII name and sits one level below a parent that the test
    // deletes later.
    const QString chosen = m_sandbox->path(QStringLiteral("disk/Ảnh sao lưu"));
    QString error;
    QVERIFY(DesktopStorageService::setBackupDirectoryPath(chosen, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(DesktopStorageService::hasConfiguredBackupPath());
    // The whole parent goes, so reading the path has to recreate both levels.
    QVERIFY(QDir(m_sandbox->path(QStringLiteral("disk"))).removeRecursively());

    QCOMPARE(DesktopStorageService::getBackupDirectoryPath(), chosen);
    QVERIFY(QFileInfo(chosen).isDir());
}

void tst_DesktopStorageService::setBackupDirectoryPathFailure_data()
{
    QTest::addColumn<QString>("blocker"); // a file made inside the sandbox first, or empty
    QTest::addColumn<QString>("target");  // relative to the sandbox, or empty for an empty path

    QTest::newRow("parent is a file") << "blocked" << "blocked/backup";
    QTest::newRow("target is a file") << "blocked" << "blocked";
    QTest::newRow("empty path") << "" << "";
}

void tst_DesktopStorageService::setBackupDirectoryPathFailure()
{
    QFETCH(QString, blocker);
    QFETCH(QString, target);
    if (!blocker.isEmpty())
        QVERIFY(nv::test::writeFile(m_sandbox->path(blocker), "x"));
    // An empty target stands for an empty QString path, not the sandbox root.
    const QString path = target.isEmpty() ? QString() : m_sandbox->path(target);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[DesktopStorageService\\] Error setting backup dir: .+")));
    QString error;
    // Each failure returns false with a reason, logs one warning, stores nothing and leaves the
    // path unconfigured.
    QVERIFY(!DesktopStorageService::setBackupDirectoryPath(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!storedValue(QStringLiteral("norvale_desktop_backup_path")).isValid());
    QCOMPARE(DesktopStorageService::hasConfiguredBackupPath(), false);
}

// Operations: "+path" adds, "-path" removes, "=a|b" seeds the stored list directly.
void tst_DesktopStorageService::customFolders_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QStringList{} << QStringList{};
    // Folders keep the order they were added in. A repeat add keeps only the first place, and
    // paths differing only in case count as two folders.
    QTest::newRow("order of adding") << QStringList{"+/p/b", "+/p/a"} << QStringList{"/p/b", "/p/a"};
    QTest::newRow("added twice, kept once") << QStringList{"+/p/a", "+/p/b", "+/p/a"} << QStringList{"/p/a", "/p/b"};
    QTest::newRow("other case is another folder") << QStringList{"+/p/A", "+/p/a"} << QStringList{"/p/A", "/p/a"};
    QTest::newRow("remove") << QStringList{"+/p/a", "+/p/b", "-/p/a"} << QStringList{"/p/b"};
    // Removing a path that is not in the list leaves the list unchanged, and removing the only
    // entry leaves it empty.
    QTest::newRow("remove absent") << QStringList{"+/p/a", "-/p/c"} << QStringList{"/p/a"};
    QTest::newRow("remove the last") << QStringList{"+/p/a", "-/p/a"} << QStringList{};
    // The "=" step seeds a duplicate that adding could not produce. Removing "/p/a" then drops
    // only the first copy, leaving "/p/b" then "/p/a".
    QTest::newRow("remove takes the first equal only") << QStringList{"=/p/a|/p/b|/p/a", "-/p/a"}
                                                       << QStringList{"/p/b", "/p/a"};
    QTest::newRow("comma in a single name") << QStringList{"+/p/a, b"} << QStringList{"/p/a, b"};
    // Names holding commas, quotes or non-ASCII text come back whole, so the stored list is
    // neither split nor altered.
    QTest::newRow("commas, quotes and non-ascii") << QStringList{"+/p/a, b", "+/p/\"q\"", "+/p/Ảnh"}
                                                  << QStringList{"/p/a, b", "/p/\"q\"", "/p/Ảnh"};
}

void tst_DesktopStorageService::customFolders()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);
    for (const QString &operation : operations) {
        const QString path = operation.mid(1);
        if (operation.startsWith(QLatin1Char('+')))
            DesktopStorageService::addCustomFolder(path);
        else if (operation.startsWith(QLatin1Char('-')))
            DesktopStorageService::removeCustomFolder(path);
        else
            storeValue(QStringLiteral("norvale_desktop_custom_folders"), path.split(QLatin1Char('|')));
    }
    QCOMPARE(DesktopStorageService::getCustomFolders(), expected);
}

void tst_DesktopStorageService::makeVaultToken_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<quint32>("suffix");
    QTest::addColumn<QString>("expected");

    // The number is printed as it is, and the suffix is padded to six digits, so 42 becomes 000042
    // and 0 becomes 000000.
    QTest::newRow("smallest") << Q_UINT64_C(1000000000000) << 0U << "norvale_vault_1000000000000_000000";
    QTest::newRow("largest") << Q_UINT64_C(9999999999999) << 999999U << "norvale_vault_9999999999999_999999";
    QTest::newRow("padded suffix") << Q_UINT64_C(1234567890123) << 42U << "norvale_vault_1234567890123_000042";
}

void tst_DesktopStorageService::makeVaultToken()
{
    QFETCH(quint64, number);
    QFETCH(quint32, suffix);
    QFETCH(QString, expected);
    const QString token = nv::makeVaultToken(number, suffix);
    QCOMPARE(token, expected);
    // The length is the 14-character prefix plus 13 digits, one underscore and 6 digits: 14 + 13 +
    // 1 + 6 = 34.
    QCOMPARE(token.size(), 34);
}

void tst_DesktopStorageService::generatedTokensHaveTheForm()
{
    QSet<QString> seen;
    // All 500 tokens must match the form, and a set of size 500 shows no two were equal.
    for (int i = 0; i < 500; ++i) {
        const QString token = nv::generateVaultToken();
        QVERIFY2(kTokenForm.match(token).hasMatch(), qPrintable(token));
        seen.insert(token);
    }
    QCOMPARE(seen.size(), 500);
}

void tst_DesktopStorageService::vaultTokenIsStableAndNeverClearText()
{
    const QString token = DesktopStorageService::getOrCreateVaultToken();
    QVERIFY2(kTokenForm.match(token).hasMatch(), qPrintable(token));
    // A second call returns the stored token rather than making a new one.
    QCOMPARE(DesktopStorageService::getOrCreateVaultToken(), token);

    // The stored value is in protected form.
    QVERIFY(SecretProtector::isProtected(storedValue(kTokenKey).toString()));
    const QByteArray bytes = preferencesBytes();
    QVERIFY(!bytes.isEmpty());
    QVERIFY(!bytes.contains(token.toUtf8()));
    // mid(14, 13) takes the 13 digits that follow the 14-character prefix.
    QVERIFY(!bytes.contains(token.mid(14, 13).toUtf8())); // not even its number
}

// A stored token comes back as it is, whatever its form; clear text is protected once read.
void tst_DesktopStorageService::storedTokenReturnedUnchanged_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("storedProtected");

    // Stored values are not checked against the token form. Both clear-text and protected entries
    // are accepted whatever their shape.
    QTest::newRow("legacy clear text") << "norvale_vault_1111111111111_000042" << false;
    QTest::newRow("legacy odd form") << "hand-made token" << false;
    QTest::newRow("protected odd form") << "abc" << true;
    QTest::newRow("protected token") << "norvale_vault_2222222222222_123456" << true;
}

void tst_DesktopStorageService::storedTokenReturnedUnchanged()
{
    QFETCH(QString, token);
    QFETCH(bool, storedProtected);
    storeValue(kTokenKey, storedProtected ? SecretProtector::protect(token) : token);

    // The first call returns the token and rewrites a clear-text entry in protected form, as the
    // check after the second call shows.
    QCOMPARE(DesktopStorageService::getOrCreateVaultToken(), token);
    QCOMPARE(DesktopStorageService::getOrCreateVaultToken(), token);
    QVERIFY(SecretProtector::isProtected(storedValue(kTokenKey).toString()));
    // After the rewrite, the token's text is absent from the raw file.
    QVERIFY(!preferencesBytes().contains(token.toUtf8()));
}

void tst_DesktopStorageService::newTokenWhenTheOldIsGone_data()
{
    QTest::addColumn<QString>("loss");
    // Three ways the old token can be lost: the entry removed, the entry emptied, or the key file
    // needed to unprotect it deleted.
    QTest::newRow("entry removed") << "entry";
    QTest::newRow("entry empty") << "empty";
    QTest::newRow("protection key lost") << "key";
}

void tst_DesktopStorageService::newTokenWhenTheOldIsGone()
{
    QFETCH(QString, loss);
    const QString old = DesktopStorageService::getOrCreateVaultToken();
    QVERIFY(kTokenForm.match(old).hasMatch());

    if (loss == QLatin1String("entry")) {
        DesktopStorageService::openPreferences()->remove(kTokenKey);
    } else if (loss == QLatin1String("empty")) {
        storeValue(kTokenKey, QString());
    } else {
        // With the key file gone, the stored value cannot be unprotected. That gives one warning
        // from SecretProtector and one from the service, before a new token is made.
        QVERIFY(QFile::remove(SecretProtector::keyFilePath()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[SecretProtector\\] Cannot unprotect")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[DesktopStorageService\\] Stored vault token cannot be read")));
    }

    const QString renewed = DesktopStorageService::getOrCreateVaultToken();
    // The replacement has the usual form, differs from the old token and stays the same on the
    // next call.
    QVERIFY2(kTokenForm.match(renewed).hasMatch(), qPrintable(renewed));
    QVERIFY(renewed != old);
    QCOMPARE(DesktopStorageService::getOrCreateVaultToken(), renewed);
}

void tst_DesktopStorageService::closeToTray()
{
    // Close to tray defaults to true when nothing is stored.
    QCOMPARE(DesktopStorageService::getCloseToTray(), true);
    DesktopStorageService::setCloseToTray(false);
    QCOMPARE(DesktopStorageService::getCloseToTray(), false);
    QCOMPARE(storedValue(QStringLiteral("norvale_desktop_close_to_tray")).toBool(), false);
    DesktopStorageService::setCloseToTray(true);
    QCOMPARE(DesktopStorageService::getCloseToTray(), true);
}

void tst_DesktopStorageService::endpointSettings()
{
    // Without stored values, the URL, host and key read as empty and the STUN port reads as 19302.
    QCOMPARE(DesktopStorageService::getCloudBaseUrl(), QString());
    QCOMPARE(DesktopStorageService::getStunHost(), QString());
    QCOMPARE(DesktopStorageService::getStunPort(), 19302);
    QCOMPARE(DesktopStorageService::getUpdatePublicKey(), QString());

    DesktopStorageService::setCloudBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
    DesktopStorageService::setStun(QStringLiteral("127.0.0.1"), 3478);
    DesktopStorageService::setUpdatePublicKey(QStringLiteral("MCowBQYDK2VwAyEA"));

    // Each setter writes its own key; the raw values are checked first, then read back through the
    // getters.
    QCOMPARE(storedValue(QStringLiteral("norvale_cloud_base_url")).toString(), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(storedValue(QStringLiteral("norvale_stun_host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(storedValue(QStringLiteral("norvale_stun_port")).toInt(), 3478);
    QCOMPARE(storedValue(QStringLiteral("norvale_update_public_key")).toString(), QStringLiteral("MCowBQYDK2VwAyEA"));
    QCOMPARE(DesktopStorageService::getCloudBaseUrl(), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(DesktopStorageService::getStunHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(DesktopStorageService::getStunPort(), 3478);
    QCOMPARE(DesktopStorageService::getUpdatePublicKey(), QStringLiteral("MCowBQYDK2VwAyEA"));
}

void tst_DesktopStorageService::badStunPortFallsBack_data()
{
    QTest::addColumn<QVariant>("stored");
    // Text, zero and a value above 65535 are each rejected with a warning, and 19302 is returned
    // instead.
    QTest::newRow("text") << QVariant(QStringLiteral("abc"));
    QTest::newRow("zero") << QVariant(0);
    QTest::newRow("above 65535") << QVariant(70000);
}

void tst_DesktopStorageService::badStunPortFallsBack()
{
    QFETCH(QVariant, stored);
    storeValue(QStringLiteral("norvale_stun_port"), stored);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[DesktopStorageService\\] Stored STUN port")));
    QCOMPARE(DesktopStorageService::getStunPort(), 19302);
}

void tst_DesktopStorageService::diskSpaceOfSandbox()
{
    const nv::DiskSpaceInfo info = DesktopStorageService::getDiskSpace(m_sandbox->root());
    QVERIFY(info.totalBytes > 0);
    QVERIFY(info.freeBytes >= 0);
    QVERIFY(info.freeBytes <= info.totalBytes);
    // The mount point stands where a drive letter would, and holds the path.
    QVERIFY(!info.driveLetter.isEmpty());
    // canonicalFilePath resolves links, so the mount point is compared with the real location of
    // the sandbox.
    QVERIFY2(QFileInfo(m_sandbox->root()).canonicalFilePath().startsWith(info.driveLetter), qPrintable(info.driveLetter));
    // The label begins with the fixed prefix shown, followed by the rest of the name.
    QVERIFY(info.driveLabel.startsWith(QStringLiteral("Ổ ")));
    // usedPercent is a fraction between 0 and 1, not a value out of 100.
    QVERIFY(info.usedPercent() >= 0.0 && info.usedPercent() <= 1.0);
}

void tst_DesktopStorageService::diskSpaceOfMissingPath()
{
    const nv::DiskSpaceInfo existing = DesktopStorageService::getDiskSpace(m_sandbox->root());
    // A path several levels deep that does not exist yet, like a backup folder not made yet.
    const QString missing = m_sandbox->path(QStringLiteral("not/yet/made/Norvale Backup"));
    QVERIFY(!QFileInfo::exists(missing));

    // The missing path is measured on the same volume as the sandbox root, with the same total,
    // mount point and label.
    const nv::DiskSpaceInfo info = DesktopStorageService::getDiskSpace(missing);
    QVERIFY(info.totalBytes > 0);
    QCOMPARE(info.totalBytes, existing.totalBytes);
    QCOMPARE(info.driveLetter, existing.driveLetter);
    QCOMPARE(info.driveLabel, existing.driveLabel);
    QVERIFY(!QFileInfo::exists(missing)); // measuring creates nothing
}

void tst_DesktopStorageService::diskSpaceOfEmptyPath()
{
    // An empty path logs one warning and returns zero sizes and empty drive fields.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[DesktopStorageService\\] Error getting disk space: ")));
    const nv::DiskSpaceInfo info = DesktopStorageService::getDiskSpace(QString());
    QCOMPARE(info.totalBytes, qint64(0));
    QCOMPARE(info.freeBytes, qint64(0));
    QVERIFY(info.driveLabel.isEmpty());
    QVERIFY(info.driveLetter.isEmpty());
}

QTEST_GUILESS_MAIN(tst_DesktopStorageService)
#include "tst_DesktopStorageService.moc"
