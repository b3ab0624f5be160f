/*
 * Table tests for sanitizeName and decodeHeaderName. Per the rows, sanitizeName replaces each
 * reserved path character with an underscore, trims the ends, collapses inner whitespace only when
 * asked, and empties a name made only of dots. decodeHeaderName percent-decodes as UTF-8, keeps
 * plus signs, and returns the input as sent when an escape is malformed or the bytes form
 * incomplete UTF-8.
 */
#include "services/storage/NameRules.h"

#include <QTest>

using namespace nv;

class TestNameRules : public QObject
{
    Q_OBJECT
private slots:
    void sanitize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("collapse");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Camera" << true << "Camera";
        // Each of the nine reserved characters becomes exactly one underscore.
        QTest::newRow("every reserved character") << "a\\b/c:d*e?f\"g<h>i|j" << false << "a_b_c_d_e_f_g_h_i_j";
        QTest::newRow("trimmed and collapsed") << "  Pixel   7  " << true << "Pixel 7";
        QTest::newRow("tabs collapse too") << "Pixel\t\n7" << true << "Pixel 7";
        // With collapse false, inner runs of blanks stay as they are.
        QTest::newRow("file names keep inner blanks") << "a  b.jpg" << false << "a  b.jpg";
        QTest::newRow("two dots are empty") << ".." << true << "";
        QTest::newRow("one dot is empty") << "." << true << "";
        // The ends are trimmed even with collapse false, and the dots that remain then give an
        // empty name.
        QTest::newRow("many dots are empty") << " ..... " << false << "";
        QTest::newRow("dots with text stay") << "..a" << false << "..a";
        // The slashes become underscores, so the result is a single name that cannot climb
        // folders; the dots stay because other text remains.
        QTest::newRow("parent escape becomes a name") << "../../etc" << false << ".._.._etc";
        QTest::newRow("absolute path becomes a name") << "/etc/passwd" << false << "_etc_passwd";
        QTest::newRow("windows drive") << "C:\\Windows" << false << "C__Windows";
    }
    void sanitize()
    {
        QFETCH(QString, input);
        QFETCH(bool, collapse);
        QFETCH(QString, expected);
        QCOMPARE(sanitizeName(input, collapse), expected);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blank") << QByteArray("Pixel%207") << "Pixel 7";
        // Plus is not decoded to a space, unlike form encoding.
        QTest::newRow("plus stays plus") << QByteArray("a+b.jpg") << "a+b.jpg";
        // Decoding can produce a slash; this function does not remove it.
        QTest::newRow("encoded slash") << QByteArray("a%2Fb") << "a/b";
        QTest::newRow("utf-8") << QByteArray("%E1%BA%A2nh.jpg") << QString::fromUtf8("Ảnh.jpg");
        QTest::newRow("raw utf-8 passes") << QString::fromUtf8("Ảnh.jpg").toUtf8() << QString::fromUtf8("Ảnh.jpg");
        // A UTF-8 sequence cut short leaves the whole input unchanged, not partly decoded.
        QTest::newRow("incomplete utf-8 kept as sent") << QByteArray("%E1%BA.jpg") << "%E1%BA.jpg";
        QTest::newRow("bad escape kept as sent") << QByteArray("100%.jpg") << "100%.jpg";
        // A percent sign followed by only one hex digit is not an escape and stays as sent.
        QTest::newRow("trailing percent") << QByteArray("a%2") << "a%2";
    }
    void decode()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        QCOMPARE(decodeHeaderName(raw), expected);
    }
};

QTEST_GUILESS_MAIN(TestNameRules)
#include "tst_NameRules.moc"
