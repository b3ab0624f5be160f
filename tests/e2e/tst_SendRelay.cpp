// norvale-send --relay through the real norvale-cloud to the real headless program: what a phone without a
// direct road to its PC does.
#include "support/CloudProcess.h"
#include "support/HeadlessProcess.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <memory>

using namespace nv::test;

namespace {

const QString kWrongToken = QStringLiteral("norvale_vault_0000000000000_000000");

// Seeded random content written a MiB at a time, so large files cost no large buffers.
bool writeRandomFile(const QString &path, qint64 size, quint32 seed, qint64 modifiedMs = 0)
{
    // The empty writeFile call runs first, and its failure ends the call with false. QFile::open
    // with WriteOnly then truncates the path again, so only the loop's bytes remain in the file.
    if (!writeFile(path, QByteArray()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(seed);
    // 256 * 1024 words of four bytes each make a 1 MiB block. It is refilled from the seeded
    // generator on every pass, so the same seed always yields the same file content.
    QList<quint32> block(256 * 1024);
    for (qint64 written = 0; written < size;) {
        generator.fillRange(block.data(), block.size());
        // Each pass writes a full block or whatever is left. For 65537 bytes, one pass writes
        // 65537 and the loop ends. For 5 MiB + 3, five passes write 1 MiB each and a sixth writes
        // 3 bytes, leaving the rest of its block unwritten. A size of 0 skips the loop and leaves
        // the file empty.
        const qint64 n = std::min<qint64>(size - written, block.size() * qint64(sizeof(quint32)));
        // A short write counts as failure, so the caller's QVERIFY stops the test instead of
        // comparing a truncated source.
        if (file.write(reinterpret_cast<const char *>(block.constData()), n) != n)
            return false;
        written += n;
    }
    // Flushed first: a write still buffered would set the time again when the file closes.
    return file.flush() && (modifiedMs == 0 || file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC), QFileDevice::FileModificationTime));
}

// Returns the hex SHA-256 of the whole file, which addData streams from the open QFile. It returns
// an empty array when the file cannot be opened or read.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// norvale-send started without waiting for it, so a test can act while it runs.
class RunningSender
{
public:
    // Starts the program under the given environment and returns without waiting, so the test can
    // act while the sender runs.
    RunningSender(const QStringList &arguments, const QStringList &environment)
    {
        m_process.setEnvironment(environment);
        m_process.start(buildPath(QStringLiteral("norvale-send")), arguments);
    }
    // A test that returns early through a failed QVERIFY leaves the sender running. It is killed
    // here and given up to 5 s to end, so it does not keep running after its test.
    ~RunningSender()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The exit code, or -1 when it did not end in time.
    int finish(int timeoutMs)
    {
        // Each poll drains both pipes into m_out and m_err before checking the state. A result of
        // -1 here means timeoutMs passed with the program still running; the destructor kills it
        // later.
        if (!waitFor([&] { return collect() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        // One last read after the end picks up output written between the final poll and the exit.
        collect();
        // A crash or a kill gives CrashExit, which also yields -1. Only a normal exit reports its
        // real code.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Both getters read pending output first. Each returns everything captured since the start,
    // not only what is new since the last call.
    QByteArray out() { collect(); return m_out; }
    QByteArray err() { collect(); return m_err; }

private:
    // Appends rather than replaces, so m_out and m_err grow over the whole run. Returns the state
    // seen after reading.
    QProcess::ProcessState collect()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return m_process.state();
    }

    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace

// Qt Test runs the slots in declaration order, and the sandbox, cloud and desktop carry over
// between them. resumesWhenTheRelayDrops restarts the cloud on its old port.
// startsOverWhenThePcForgetsTheTransfer replaces m_desktop, and the later tests talk to that
// replacement.
class tst_SendRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_backup = m_sandbox->path(QStringLiteral("backup"));
        // The cloud must start before the desktop, because desktopArguments passes m_cloud.url().
        // The port the cloud ends up on is read back later by resumesWhenTheRelayDrops.
        QVERIFY(m_cloud.start(0));
        // The sandbox environment yields the vault's pairing token. Every sender run in the
        // working tests passes it with --token.
        m_token = pairingToken(m_sandbox->environment());
        QVERIFY(m_token.startsWith(QLatin1String("norvale_vault_")));
        m_desktop = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_desktop->start(desktopArguments()));
        // No test sends until the desktop logs that its relay tunnel is connected. If 30 s pass
        // without that line, the desktop's output becomes the failure message.
        QVERIFY2(waitFor([this] { return m_desktop->output().contains(QStringLiteral("[RelayTunnel] Connected")); }, 30000),
                 qPrintable(m_desktop->output()));
    }

    void cleanupTestCase()
    {
        // Only a desktop that got a port is stopped, and its SIGTERM exit must be 0. The cloud is
        // killed without any such check.
        if (m_desktop && m_desktop->port() > 0)
            QCOMPARE(m_desktop->stop(SIGTERM), 0);
        m_cloud.kill();
    }

    void landsByteIdenticalInTheLayout()
    {
        struct Source
        {
            QString name;
            qint64 size;
            qint64 modifiedMs;
        };
        // Around the 64 KiB chunk: a full one declares length 0, the last one is short.
        const QList<Source> sources{
            {QStringLiteral("empty.jpg"), 0, 1600000000001},
            {QStringLiteral("one byte.bin"), 1, 1600000000002},
            {QStringLiteral("one chunk.bin"), 65536, 1600000000003},
            {QStringLiteral("chunk and a byte.bin"), 65537, 1600000000004},
            {QStringLiteral("VID_0001.mp4"), 5 * 1024 * 1024 + 3, 1700000000123},
            {QStringLiteral("Ảnh đẹp 1.jpg"), 70000, 1500000000999},
        };
        // --device and --folder name the first two levels under the backup folder. That is why
        // files written under phone/DCIM are looked up under Far Phone/Camera.
        QStringList arguments = senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Far Phone")
                                                         << QStringLiteral("--folder") << QStringLiteral("Camera");
        QStringList paths;
        for (int i = 0; i < sources.size(); ++i) {
            const QString path = m_sandbox->path(QStringLiteral("phone/DCIM/") + sources[i].name);
            // Seeds 100 + i give each file different content that repeats identically on every
            // run.
            QVERIFY(writeRandomFile(path, sources[i].size, 100 + i, sources[i].modifiedMs));
            arguments << path;
        }

        QByteArray out, err;
        // 180 s bounds the whole run of six files through the cloud. Exit code 0 means every file
        // was reported sent.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), &out, &err, 180000), 0);
        QVERIFY2(countLines(out, "OK ") == sources.size(), out.constData());
        // Both stdout and stderr are searched for the token's UTF-8 bytes.
        QVERIFY2(!out.contains(m_token.toUtf8()) && !err.contains(m_token.toUtf8()), "the token must never be printed");
        for (const Source &source : sources) {
            const QString stored = m_backup + QStringLiteral("/Far Phone/Camera/") + source.name;
            QVERIFY2(QFileInfo::exists(stored), qPrintable(stored + QStringLiteral("\n") + m_desktop->output()));
            // The stored copy's digest is compared with the phone-side file, which is still on
            // disk.
            QCOMPARE(digestOf(stored), digestOf(m_sandbox->path(QStringLiteral("phone/DCIM/") + source.name)));
            // Each listed modification time must arrive to the millisecond, including the empty
            // file's.
            QCOMPARE(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), source.modifiedMs);
        }
        // After a complete run, the relay's temp folder under the backup holds no files.
        QCOMPARE(filesUnder(m_backup + QStringLiteral("/.tmp_relay")), QStringList());
    }

    // Two phones of the vault send at once; the cloud keeps their transfers apart.
    void twoSendersAtOnce()
    {
        const QString first = m_sandbox->path(QStringLiteral("phone-a/Camera/VID_a.mp4"));
        const QString second = m_sandbox->path(QStringLiteral("phone-b/Camera/VID_b.mp4"));
        QVERIFY(writeRandomFile(first, 12 * 1024 * 1024 + 5, 201));
        QVERIFY(writeRandomFile(second, 9 * 1024 * 1024 + 77, 202));
        // Both senders start before either is waited on, so the two transfers overlap. b keeps
        // running while a.finish polls.
        RunningSender a(senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Phone A") << first, m_sandbox->environment());
        RunningSender b(senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Phone B") << second, m_sandbox->environment());
        QCOMPARE(a.finish(180000), 0);
        QCOMPARE(b.finish(180000), 0);
        QVERIFY2(countLines(a.out(), "OK ") == 1, a.out().constData());
        QVERIFY2(countLines(b.out(), "OK ") == 1, b.out().constData());
        // Without --folder, the stored folder is the source's parent folder name, Camera for both
        // phones.
        QCOMPARE(digestOf(m_backup + QStringLiteral("/Phone A/Camera/VID_a.mp4")), digestOf(first));
        QCOMPARE(digestOf(m_backup + QStringLiteral("/Phone B/Camera/VID_b.mp4")), digestOf(second));
        // Besides both files arriving intact, the cloud's output must never contain "belongs to
        // another client".
        QVERIFY2(!m_cloud.output().contains("belongs to another client"), m_cloud.output().constData());
    }

    // The cloud dies mid-transfer and comes back on its port; the PC's tunnel reconnects, and so does the
    // sender, which carries on with the same transfer where the PC's chunks end instead of starting over.
    void resumesWhenTheRelayDrops()
    {
        const QString path = m_sandbox->path(QStringLiteral("phone/long/VID_long.mp4"));
        // 96 MiB + 12345 is 100675641 bytes, so size / 2 below is 50337820.
        const qint64 size = 96 * 1024 * 1024 + 12345;
        QVERIFY(writeRandomFile(path, size, 301));
        const QString tempFolder = m_backup + QStringLiteral("/.tmp_relay");
        // A small window keeps the transfer long enough to be cut well before its end.
        RunningSender sender(senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Far Phone")
                                                      << QStringLiteral("--window") << QStringLiteral("4") << path,
                             m_sandbox->environment());
        // Returns the size of the single partial file under .tmp_relay. It returns 0 while none
        // exists or if more than one does, so the wait below only counts one transfer.
        const auto received = [&] {
            const QStringList temps = filesUnder(tempFolder);
            return temps.size() == 1 ? QFileInfo(temps.first()).size() : qint64(0);
        };
        // At least 4 MiB must land before the cut, so the PC holds chunks to resume after. The
        // sender's stderr is shown if this takes over 60 s.
        QVERIFY2(waitFor([&] { return received() >= 4 * 1024 * 1024; }, 60000), sender.err().constData());
        // The port is read before the kill, so the cloud comes back at the address both the
        // desktop's tunnel and the sender already use.
        const int port = m_cloud.port();
        m_cloud.kill();
        // Measured after the kill, so it is what the PC had written when the relay went away.
        const qint64 atCut = received();
        QVERIFY2(atCut < size / 2, "the transfer must be cut while most of it is still to come");
        QVERIFY(m_cloud.start(port));

        const int exitCode = sender.finish(240000);
        const QByteArray err = sender.err();
        // On failure, the message carries the sender's output and the last 3000 characters of the
        // desktop's.
        QVERIFY2(exitCode == 0, (sender.out() + err + m_desktop->output().toUtf8().right(3000)).constData());
        // Stderr and the summary tell resuming apart from starting over. This path must log the
        // lost connection and "resuming transfer at", never "starting over", and report "resumed
        // once".
        QVERIFY2(err.contains("relay connection lost") && err.contains("resuming transfer at"), err.constData());
        QVERIFY2(!err.contains("starting over"), err.constData());
        QVERIFY2(countLines(sender.out(), "OK ") == 1 && sender.out().contains("resumed once"), sender.out().constData());
        QCOMPARE(digestOf(m_backup + QStringLiteral("/Far Phone/long/VID_long.mp4")), digestOf(path));
        // Once the resumed transfer completes, no partial file remains.
        QCOMPARE(filesUnder(tempFolder), QStringList());
    }

    // The PC restarts mid-transfer and forgets it: the resumed chunks go unanswered, so the sender starts the
    // file over under a new transfer id instead of waiting for ever or reporting a file the PC does not have.
    void startsOverWhenThePcForgetsTheTransfer()
    {
        const QString path = m_sandbox->path(QStringLiteral("phone/restart/VID_restart.mp4"));
        // 64 MiB + 999 bytes, well over the 4 MiB that must land before the desktop is stopped.
        const qint64 size = 64 * 1024 * 1024 + 999;
        QVERIFY(writeRandomFile(path, size, 302));
        const QString tempFolder = m_backup + QStringLiteral("/.tmp_relay");
        RunningSender sender(senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Far Phone")
                                                      << QStringLiteral("--window") << QStringLiteral("4") << path,
                             m_sandbox->environment());
        QVERIFY2(waitFor([&] {
                     const QStringList temps = filesUnder(tempFolder);
                     return temps.size() == 1 && QFileInfo(temps.first()).size() >= 4 * 1024 * 1024;
                 }, 60000),
                 sender.err().constData());
        // The desktop is stopped while the partial file exists. Exit code 0 confirms a clean stop,
        // and the check below shows the file never reached its final place.
        QCOMPARE(m_desktop->stop(SIGTERM), 0);
        QVERIFY2(!QFileInfo::exists(m_backup + QStringLiteral("/Far Phone/restart/VID_restart.mp4")), "cut before its end");
        // The replacement reuses the sandbox environment and desktopArguments, so it writes to the
        // same backup folder and joins the same cloud. cleanupTestCase later stops this one.
        m_desktop = std::make_unique<HeadlessProcess>(m_sandbox->environment());
        QVERIFY(m_desktop->start(desktopArguments()));

        const int exitCode = sender.finish(240000);
        const QByteArray err = sender.err();
        QVERIFY2(exitCode == 0, (sender.out() + err).constData());
        // Both markers must appear: the lost connection when the desktop left, then the restart
        // under a new transfer id.
        QVERIFY2(err.contains("relay connection lost") && err.contains("starting over under a new transfer id"), err.constData());
        QVERIFY2(sender.out().contains("started over once"), sender.out().constData());
        // After starting over, the whole file must still land byte for byte.
        QCOMPARE(digestOf(m_backup + QStringLiteral("/Far Phone/restart/VID_restart.mp4")), digestOf(path));
    }

    // With the PC's HTTP address the sender asks first and sends only what the PC does not hold.
    void skipsWhatThePcHolds()
    {
        const QString held = m_sandbox->path(QStringLiteral("phone/skip/IMG_held.jpg"));
        const QString fresh = m_sandbox->path(QStringLiteral("phone/skip/IMG_fresh.jpg"));
        QVERIFY(writeRandomFile(held, 90000, 401));
        QVERIFY(writeRandomFile(fresh, 91000, 402));
        // --server carries the HTTP address of the desktop running now, the replacement after the
        // previous test. refusesBadUsage shows that --skip-existing is refused without it.
        const QStringList common = senderArguments(m_token) << QStringLiteral("--device") << QStringLiteral("Far Phone")
                                                            << QStringLiteral("--server") << m_desktop->baseUrl()
                                                            << QStringLiteral("--skip-existing");
        // The first run sends only held, so the PC already has it when the second run asks.
        // QStringList(common) copies, because common is const and << appends in place.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), QStringList(common) << held, m_sandbox->environment(), nullptr, nullptr,
                            120000),
                 0);
        QByteArray out;
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), QStringList(common) << held << fresh, m_sandbox->environment(), &out,
                            nullptr, 120000),
                 0);
        // Exactly one SKIPPED and one OK line, plus the summary counting both.
        QVERIFY2(countLines(out, "SKIPPED ") == 1 && countLines(out, "OK ") == 1 && out.contains("1 of 2 files sent, 1 skipped"),
                 out.constData());
        QCOMPARE(digestOf(m_backup + QStringLiteral("/Far Phone/skip/IMG_fresh.jpg")), digestOf(fresh));
    }

    // No PC holds the relay for this token: the cloud refuses, and the sender says so after its retries.
    void failsWithoutAPcOnTheRelay()
    {
        const QString path = m_sandbox->path(QStringLiteral("phone/nobody/IMG_nobody.jpg"));
        QVERIFY(writeRandomFile(path, 1000, 501));
        // A snapshot of everything under the backup folder, compared after the run to show that
        // nothing was added.
        const QStringList before = filesUnder(m_backup);
        QByteArray out, err;
        // Exit code 1 is expected once the sender gives up. The 120 s timeout bounds how long its
        // retries may take.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), senderArguments(kWrongToken) << path, m_sandbox->environment(), &out,
                            &err, 120000),
                 1);
        // The single FAILED line must name the relay join as the cause.
        QVERIFY2(countLines(out, "FAILED ") == 1 && out.contains("cannot join the relay"), out.constData());
        QVERIFY2(!out.contains(kWrongToken.toUtf8()) && !err.contains(kWrongToken.toUtf8()), "the token must never be printed");
        QCOMPARE(filesUnder(m_backup), before);
    }

    // Every row must be refused with exit code 2 and a stderr message starting with
    // "[norvale-send] ". The cloud address and the token "t" only fill the places a valid command
    // uses.
    void refusesBadUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString cloud = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("not an http URL") << QStringList{QStringLiteral("--relay"), QStringLiteral("ftp://127.0.0.1"), QStringLiteral("--token"),
                                                        QStringLiteral("t"), QStringLiteral("f")};
        QTest::newRow("no token") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("f")};
        QTest::newRow("no file") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("--token"), QStringLiteral("t")};
        // 65537 is one byte past 64 KiB.
        QTest::newRow("chunk beyond 64 KiB") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("--token"), QStringLiteral("t"),
                                                            QStringLiteral("--chunk-size"), QStringLiteral("65537"), QStringLiteral("f")};
        // 513 goes past the limit the row name describes.
        QTest::newRow("window beyond the cloud's queue") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("--token"),
                                                                        QStringLiteral("t"), QStringLiteral("--window"), QStringLiteral("513"),
                                                                        QStringLiteral("f")};
        QTest::newRow("skip without the PC's address") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("--token"),
                                                                      QStringLiteral("t"), QStringLiteral("--skip-existing"), QStringLiteral("f")};
        QTest::newRow("a UDP option") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("--token"), QStringLiteral("t"),
                                                     QStringLiteral("--drop-rate"), QStringLiteral("0.1"), QStringLiteral("f")};
        QTest::newRow("relay and udp") << QStringList{QStringLiteral("--relay"), cloud, QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"),
                                                      QStringLiteral("--token"), QStringLiteral("t"), QStringLiteral("f")};
    }

    void refusesBadUsage()
    {
        QFETCH(QStringList, arguments);
        QByteArray err;
        // No timeout is passed, so runProgram's own default applies.
        QCOMPARE(runProgram(buildPath(QStringLiteral("norvale-send")), arguments, m_sandbox->environment(), nullptr, &err), 2);
        QVERIFY2(err.startsWith("[norvale-send] "), err.constData());
    }

private:
    // Rebuilt on each call, so the replacement desktop gets the current backup path and cloud URL.
    QStringList desktopArguments() const
    {
        return {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--backup-dir"), m_backup, QStringLiteral("--cloud"), m_cloud.url()};
    }

    QStringList senderArguments(const QString &token) const
    {
        // Every relay run names the cloud's current URL, which stays the same after the restart on
        // the same port.
        return {QStringLiteral("--relay"), m_cloud.url(), QStringLiteral("--token"), token};
    }

    std::unique_ptr<TestSandbox> m_sandbox;
    CloudProcess m_cloud;
    std::unique_ptr<HeadlessProcess> m_desktop;
    QString m_backup;
    QString m_token;
};

QTEST_GUILESS_MAIN(tst_SendRelay)
#include "tst_SendRelay.moc"
