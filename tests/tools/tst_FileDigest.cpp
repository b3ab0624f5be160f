/*
 * Checks sha256HexOfFile against known SHA-256 values, against QCryptographicHash on a
 * multi-megabyte file with a ragged tail, and its empty result for a path that cannot be read as a
 * file.
 */
#include "FileDigest.h"

#include "support/TestSandbox.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class tst_FileDigest : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        // Lowercase hex SHA-256 of empty input; the empty file must still give a digest, not an
        // empty string.
        QTest::newRow("empty") << QByteArray() << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }

    void knownDigests()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        QVERIFY(nv::test::writeFile(m_dir.filePath(QStringLiteral("f")), content));
        QCOMPARE(nv::send::sha256HexOfFile(m_dir.filePath(QStringLiteral("f"))), expected);
    }

    // Chunked reading must cover every byte across chunk boundaries.
    void largerThanOneChunk()
    {
        // 3 MiB plus 17 bytes, so the size is not a multiple of a power-of-two chunk.
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // Fills size/4 = 786436 whole words (3145744 bytes), leaving the final byte of 3145745
        // unset.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        // Sets the one byte fillRange did not reach.
        content[content.size() - 1] = 'z';
        QVERIFY(nv::test::writeFile(m_dir.filePath(QStringLiteral("big")), content));
        QCOMPARE(nv::send::sha256HexOfFile(m_dir.filePath(QStringLiteral("big"))),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }

    void unreadableFileGivesEmpty()
    {
        QVERIFY(nv::send::sha256HexOfFile(m_dir.filePath(QStringLiteral("missing"))).isEmpty());
        // A directory cannot be read as a file, so it gives an empty digest too.
        QVERIFY(nv::send::sha256HexOfFile(m_dir.path()).isEmpty());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_FileDigest)
#include "tst_FileDigest.moc"
