/*
 * Table-driven checks of the size and volume helpers. formatBytes picks the largest binary unit up
 * to PB and prints one decimal. usedPercent turns total and free into a used fraction kept within
 * 0 and 1. driveLetterOfPath reads a leading drive letter and falls back to C. forVolume builds a
 * labelled DiskSpaceInfo from a root path and a volume name. Each _data slot feeds rows through
 * QFETCH to the slot with the same name.
 */
#include "models/DiskSpaceInfo.h"

#include <QTest>

#include <limits>

using nv::DiskSpaceInfo;

class tst_DiskSpaceInfo : public QObject
{
    Q_OBJECT

private slots:
    void formatBytes_data();
    void formatBytes();
    void formattedFields();
    void usedPercent_data();
    void usedPercent();
    void driveLetterOfPath_data();
    void driveLetterOfPath();
    void forVolume_data();
    void forVolume();
};

void tst_DiskSpaceInfo::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    // Zero and negative counts give "0 B" with no decimal, while every positive count prints one
    // decimal, even in bytes.
    QTest::newRow("negative") << qint64(-5) << "0 B";
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("one byte") << qint64(1) << "1.0 B";
    QTest::newRow("512") << qint64(512) << "512.0 B";
    QTest::newRow("just below KB") << qint64(1023) << "1023.0 B";
    QTest::newRow("1 KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
    // Still below 1024 KB, so it stays in KB and rounds up in print.
    QTest::newRow("just below MB") << qint64(1024 * 1024 - 1) << "1024.0 KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
    // 5 × 2^29 equals 2.5 × 2^30, so this prints 2.5 GB.
    QTest::newRow("2.5 GB") << qint64(5) * (qint64(1) << 29) << "2.5 GB";
    QTest::newRow("1 TB") << (qint64(1) << 40) << "1.0 TB";
    QTest::newRow("1 PB") << (qint64(1) << 50) << "1.0 PB";
    // 2^60 would need a unit above PB, but the unit list stops there, giving 2^60 / 2^50 = 1024.0
    // PB.
    QTest::newRow("never past PB") << (qint64(1) << 60) << "1024.0 PB";
    // The largest qint64 is 2^63 − 1, just under 8192 × 2^50, so it prints 8192.0 PB.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8192.0 PB";
}

void tst_DiskSpaceInfo::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(nv::formatBytes(bytes), expected);
}

void tst_DiskSpaceInfo::formattedFields()
{
    // Fields go in the order total, free, label, letter. A total of 2^40 prints 1.0 TB and free
    // space of 1536 prints 1.5 KB.
    const DiskSpaceInfo info{qint64(1) << 40, 1536, QStringLiteral("Ổ E:"), QStringLiteral("E:")};
    QCOMPARE(info.freeFormatted(), QStringLiteral("1.5 KB"));
    QCOMPARE(info.totalFormatted(), QStringLiteral("1.0 TB"));
    // A value-initialised record formats its free size as "0 B".
    QCOMPARE(DiskSpaceInfo{}.freeFormatted(), QStringLiteral("0 B"));
}

void tst_DiskSpaceInfo::usedPercent_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<double>("expected");

    // A total of zero or less yields 0 instead of dividing by it.
    QTest::newRow("empty record") << qint64(0) << qint64(0) << 0.0;
    QTest::newRow("total 0, free set") << qint64(0) << qint64(500) << 0.0;
    QTest::newRow("negative total") << qint64(-1) << qint64(0) << 0.0;
    // Used space is (400 − 100) / 400 = 0.75.
    QTest::newRow("quarter free") << qint64(400) << qint64(100) << 0.75;
    QTest::newRow("all free") << qint64(400) << qint64(400) << 0.0;
    QTest::newRow("full") << qint64(400) << qint64(0) << 1.0;
    // Free space outside 0..total is clamped first, so the fraction stays between 0 and 1.
    QTest::newRow("free above total clamps") << qint64(400) << qint64(800) << 0.0;
    QTest::newRow("negative free clamps") << qint64(400) << qint64(-400) << 1.0;
    // Free space of 2^59 out of 2^60 gives 0.5, so drives this large must keep the ratio exact.
    QTest::newRow("huge drive") << (qint64(1) << 60) << (qint64(1) << 59) << 0.5;
}

void tst_DiskSpaceInfo::usedPercent()
{
    QFETCH(qint64, total);
    QFETCH(qint64, free);
    QFETCH(double, expected);
    const DiskSpaceInfo info{total, free, {}, {}};
    QCOMPARE(info.usedPercent(), expected);
}

void tst_DiskSpaceInfo::driveLetterOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("letter");

    // Only a letter followed by a colon at the very start counts, and it is upper-cased. Every
    // other path falls back to "C".
    QTest::newRow("empty") << "" << "C";
    QTest::newRow("one character") << "E" << "C";
    QTest::newRow("letter and colon") << "E:" << "E";
    QTest::newRow("lower-case letter") << "e:\\Photos" << "E";
    QTest::newRow("forward slashes") << "d:/Norvale Backup" << "D";
    QTest::newRow("posix path") << "/home/an/Documents" << "C";
    QTest::newRow("UNC path") << "\\\\server\\share" << "C";
    QTest::newRow("colon in third place") << "ab:\\x" << "C";
    QTest::newRow("relative path") << "Photos\\2024" << "C";
}

void tst_DiskSpaceInfo::driveLetterOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, letter);
    QCOMPARE(nv::driveLetterOfPath(path), letter);
}

void tst_DiskSpaceInfo::forVolume_data()
{
    QTest::addColumn<QString>("rootPath");
    QTest::addColumn<QString>("volumeName");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("letter");

    // For a Windows root, the label is "Ổ " plus the normalised letter even when a volume name is
    // given. Other roots use the volume name when one is present and the root path otherwise.
    QTest::newRow("windows root") << "C:/" << "Windows" << "Ổ C:" << "C:";
    QTest::newRow("windows backslash, lower case") << "d:\\" << "" << "Ổ D:" << "D:";
    QTest::newRow("windows bare letter") << "E:" << "" << "Ổ E:" << "E:";
    QTest::newRow("posix root, no name") << "/" << "" << "Ổ /" << "/";
    QTest::newRow("posix mount with name") << "/media/an/USB" << "PHOTOS" << "Ổ PHOTOS" << "/media/an/USB";
    // "/c" has no colon, so it is kept whole and not read as a drive.
    QTest::newRow("posix one-letter folder is not a drive") << "/c" << "" << "Ổ /c" << "/c";
}

void tst_DiskSpaceInfo::forVolume()
{
    QFETCH(QString, rootPath);
    QFETCH(QString, volumeName);
    QFETCH(QString, label);
    QFETCH(QString, letter);
    const DiskSpaceInfo info = DiskSpaceInfo::forVolume(1000, 250, rootPath, volumeName);
    QCOMPARE(info.driveLabel, label);
    QCOMPARE(info.driveLetter, letter);
    QCOMPARE(info.totalBytes, qint64(1000));
    QCOMPARE(info.freeBytes, qint64(250));
}

QTEST_GUILESS_MAIN(tst_DiskSpaceInfo)
#include "tst_DiskSpaceInfo.moc"
