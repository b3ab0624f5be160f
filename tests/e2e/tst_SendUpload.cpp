// norvale-send against the real headless program: what a phone does over HTTP, end to end.
#include "support/HeadlessProcess.h"
#include "support/TestSandbox.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTest>

#include <csignal>
#include <memory>

using namespace nv::test;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

bool writeFileWithTime(const QString &path, const QByteArray &data, qint64 modifiedMs)
{
    if (!writeFile(path, data))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC), QFileDevice::FileModificationTime);
}

// Every file under the folder, hidden ones included, so leftovers in temporary folders show too.
QStringList allFiles(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

class tst_SendUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        QByteArray pairing;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale_desktop")), {QStringLiteral("--print-pairing")},
                            m_sandbox->environment(), &pairing),
                 0);
        m_token = QJsonDocument::fromJson(pairing.left(pairing.indexOf('\n'))).object().value(QLatin1String("vaultToken")).toString();
        QVERIFY2(m_token.startsWith(QLatin1String("norvale_vault_")), pairing.left(200).constData());
        m_server = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_server->start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--backup-dir"), m_backup}));
    }

    void cleanupTestCase()
    {
        if (m_server && m_server->port() > 0)
            QCOMPARE(m_server->stop(SIGTERM), 0);
    }

    void uploadsIntoLayoutByteIdentical()
    {
        struct Source
        {
            QString name;
            QByteArray data;
            qint64 modifiedMs;
        };
        const QList<Source> sources{
            {QStringLiteral("VID_0001.mp4"), randomBytes(5 * 1024 * 1024 + 3, 1), 1700000000123},
            {QStringLiteral("empty.jpg"), QByteArray(), 1600000000001},
            {QStringLiteral("Ảnh đẹp 1.jpg"), randomBytes(70000, 2), 1500000000999},
            {QStringLiteral("1+1 #2.png"), randomBytes(1000, 3), 1690000000500},
        };
        QStringList arguments = senderArguments(m_token) + QStringList{QStringLiteral("--device"), QStringLiteral("Pixel 7"),
                                                                       QStringLiteral("--folder"), QStringLiteral("Camera")};
        for (const Source &source : sources) {
            const QString path = m_sandbox->path(QStringLiteral("phone/DCIM/") + source.name);
            QVERIFY(writeFileWithTime(path, source.data, source.modifiedMs));
            arguments << path;
        }

        QByteArray out, err;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err), 0);
        QCOMPARE(out.count("\nOK ") + (out.startsWith("OK ") ? 1 : 0), sources.size());
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");

        for (const Source &source : sources) {
            const QString stored = m_backup + QStringLiteral("/Pixel 7/Camera/") + source.name;
            QVERIFY2(QFileInfo::exists(stored), qPrintable(stored + QStringLiteral("\n") + m_server->output()));
            QVERIFY2(readFile(stored) == source.data, qPrintable(stored));
            QCOMPARE(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), source.modifiedMs);
        }
    }

    // Without --device and --folder the host name and each file's parent folder name are used.
    void defaultsToHostAndParentFolder()
    {
        const QString path = m_sandbox->path(QStringLiteral("pc/Holiday 2024/beach.jpg"));
        QVERIFY(writeFile(path, randomBytes(4096, 4)));
        QByteArray out;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), senderArguments(m_token) << path, m_sandbox->environment(), &out), 0);
        const QString stored = m_backup + QLatin1Char('/') + QSysInfo::machineHostName() + QStringLiteral("/Holiday 2024/beach.jpg");
        QVERIFY2(readFile(stored) == readFile(path), qPrintable(stored + QStringLiteral("\n") + QString::fromUtf8(out)));
    }

    void wrongTokenStoresNothing_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("small body") << qsizetype(1000);
        // Larger than the socket buffers: the server refuses before reading the body.
        QTest::newRow("large body") << qsizetype(16 * 1024 * 1024);
    }

    void wrongTokenStoresNothing()
    {
        QFETCH(qsizetype, size);
        const QString path = m_sandbox->path(QStringLiteral("phone/wrong/IMG_%1.jpg").arg(size));
        QVERIFY(writeFile(path, randomBytes(size, 5)));
        const QStringList before = allFiles(m_backup);
        const QString wrongToken = QStringLiteral("norvale_vault_0000000000000_000000");
        QByteArray out;
        const int exitCode = runProgram(buildPath(QStringLiteral("norvale-send")),
                                        senderArguments(wrongToken) << QStringLiteral("--device") << QStringLiteral("Pixel 7") << path,
                                        m_sandbox->environment(), &out);
        QCOMPARE(exitCode, 1);
        QVERIFY2(out.contains("FAILED"), out.constData());
        if (size < 65536)
            QVERIFY2(out.contains("403 Invalid vault token"), out.constData());
        QCOMPARE(allFiles(m_backup), before);
        // The server goes on serving after a refusal.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), senderArguments(m_token) << path, m_sandbox->environment()), 0);
    }

private:
    QStringList senderArguments(const QString &token) const
    {
        return {QStringLiteral("--server"), m_server->baseUrl(), QStringLiteral("--token"), token};
    }

    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<HeadlessProcess> m_server;
    QString m_backup;
    QString m_token;
};

QTEST_GUILESS_MAIN(tst_SendUpload)
#include "tst_SendUpload.moc"
