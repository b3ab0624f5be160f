/*
 * Drives a UdpSyncReceiver over loopback from one client socket. A FileStart with JSON metadata
 * opens a temporary file, and numbered chunks are written at chunkSize offsets and acknowledged. A
 * FileFinish then moves the checked file to device/folder/name under the backup root, records it
 * and acknowledges it. Replies, progress events, recorded catalog items and known keys collect in
 * members that each test inspects. Refused starts, dropped chunks and unknown ids stay silent,
 * while a failed finish reports a failed event and leaves the backup untouched; the last test runs
 * the same flow through a SyncServer.
 */
#include "services/server/SyncServer.h"
#include "services/transport/UdpProtocol.h"
#include "services/transport/UdpSyncReceiver.h"
#include "services/transport/UdpTransferRules.h"
#include "support/TestSandbox.h"
#include "support/TestWait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>

using namespace nv;
using namespace nv::test;

namespace {
const QString kToken = QStringLiteral("norvale_vault_1234567890123_000042");

QByteArray bytesOf(int size, char seed)
{
    // Bytes follow seed + 7i, wrapping in char, so payloads are reproducible and differ between
    // seeds.
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(seed + i * 7);
    return out;
}
// Lower-case hex, which is the form these tests send in the FileStart sha256 field.
QString sha256Hex(const QByteArray &data) { return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()); }
// Reuses the start-ack encoder to get the 8-byte big-endian id field that follows its 5-byte
// prefix.
QByteArray idBytes(qint64 id) { return udp::encodeFileStartAck(id).mid(5); }
} // namespace

class TestUdpSyncReceiver : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<UdpSyncReceiver> m_receiver;
    std::unique_ptr<QUdpSocket> m_client;
    QSet<QString> m_knownKeys;
    QList<TransferEvent> m_events;
    QList<CatalogItem> m_recorded;
    QList<QByteArray> m_replies;
    QString m_root;

    bool startReceiver(int port = 0)
    {
        // A fresh receiver on each call; the record callback only collects the catalog item and
        // ignores its two string arguments.
        m_receiver = std::make_unique<UdpSyncReceiver>();
        m_receiver->setListenAddress(QHostAddress::LocalHost);
        m_receiver->setRecordReceivedFile([this](const CatalogItem &item, const QString &, const QString &) { m_recorded.append(item); });
        // There is no announce callback, and events are collected in the order they are reported.
        return m_receiver->start(m_root, m_knownKeys, {}, [this](const TransferEvent &e) { m_events.append(e); }, port, kToken);
    }
    void send(const QByteArray &datagram) { m_client->writeDatagram(datagram, QHostAddress::LocalHost, m_receiver->boundPort()); }
    // Replies come in the order the datagrams were handled: a Pong after a datagram proves it was answered by nothing.
    QList<QByteArray> repliesUpToPong()
    {
        send(udp::encodePing());
        if (!waitFor([this] { return m_replies.contains(udp::encodePong()); }))
            return {QByteArray("no pong")};
        const QList<QByteArray> replies = m_replies.mid(0, m_replies.indexOf(udp::encodePong()));
        // All replies are cleared, the pong included, so the next call starts from nothing.
        m_replies.clear();
        return replies;
    }
    QByteArray awaitReply()
    {
        if (!waitFor([this] { return !m_replies.isEmpty(); }))
            return {};
        // Replies are consumed oldest first; an empty array means that none came in time.
        return m_replies.takeFirst();
    }
    QJsonObject startJson(qint64 id, const QJsonObject &extras = {}) const
    {
        QJsonObject json{{QStringLiteral("vaultToken"), kToken},
                         {QStringLiteral("transferId"), id},
                         {QStringLiteral("deviceName"), QStringLiteral("Pixel")},
                         {QStringLiteral("folderName"), QStringLiteral("DCIM")},
                         {QStringLiteral("fileName"), QStringLiteral("a.jpg")}};
        // Extras add to the default fields or override them.
        for (auto it = extras.begin(); it != extras.end(); ++it)
            json.insert(it.key(), it.value());
        return json;
    }
    bool startTransfer(qint64 id, const QJsonObject &extras = {})
    {
        send(udp::encodeFileStart(startJson(id, extras)));
        return awaitReply() == udp::encodeFileStartAck(id);
    }
    bool sendChunk(qint64 id, quint32 index, const QByteArray &payload)
    {
        send(udp::encodeChunk(id, index, payload));
        // The expected index bytes are sliced from an empty encoded chunk at offset 13, after the
        // 5-byte prefix and the 8-byte id, so they are the big-endian index.
        return awaitReply() == udp::encodeChunkAck(idBytes(id), udp::encodeChunk(id, index, {}).mid(13, 4));
    }
    // Sends a whole file in chunks of chunkSize, in the given order.
    bool sendFile(qint64 id, const QByteArray &data, int chunkSize, const QList<int> &order)
    {
        for (int index : order) {
            // mid gives the last piece whatever remains; for example, 17 bytes for index 3 of a
            // 3617-byte file with chunkSize 1200.
            if (!sendChunk(id, quint32(index), data.mid(index * chunkSize, chunkSize)))
                return false;
        }
        return true;
    }
    QString tempPath(qint64 id, const QString &name) const
    {
        // Built from the receiver's own helpers; for id 42 and a.jpg this is
        // .tmp_udp/transfer_42_a.jpg.tmp under the root, as the FileStart test checks.
        return UdpSyncReceiver::tempFolder(m_root) + '/' + UdpSyncReceiver::tempFileName(id, name);
    }
    QStringList tempFiles() const { return QDir(UdpSyncReceiver::tempFolder(m_root)).entryList(QDir::Files); }
    bool hasStatus(TransferStatus status) const
    {
        return std::any_of(m_events.begin(), m_events.end(), [&](const TransferEvent &e) { return e.status == status; });
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<TestSandbox>();
        m_root = m_sandbox->path(QStringLiteral("backup"));
        QVERIFY(QDir().mkpath(m_root));
        m_knownKeys.clear();
        m_events.clear();
        m_recorded.clear();
        m_replies.clear();
        m_client = std::make_unique<QUdpSocket>();
        QVERIFY(m_client->bind(QHostAddress::LocalHost, 0));
        // Every reply to the client is appended in arrival order, and the tests read or clear this
        // list.
        connect(m_client.get(), &QUdpSocket::readyRead, this, [this] {
            while (m_client->hasPendingDatagrams())
                m_replies.append(m_client->receiveDatagram().data());
        });
        // Each test starts with a listening receiver on a free port.
        QVERIFY(startReceiver());
    }
    void cleanup()
    {
        m_receiver.reset();
        m_client.reset();
        m_sandbox.reset();
    }

    void pingIsAnsweredWithoutToken()
    {
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
        // A socket that never started a transfer still gets a pong, because a ping needs no token.
        stranger.writeDatagram(QByteArray("NRVL\x01", 5), QHostAddress::LocalHost, m_receiver->boundPort());
        QVERIFY(waitFor([&] { return stranger.hasPendingDatagrams(); }));
        QCOMPARE(stranger.receiveDatagram().data(), QByteArray("NRVL\x02", 5));
    }

    void fileStartIsAckedAndOpensTheTemporaryFile()
    {
        send(udp::encodeFileStart(startJson(42, {{QStringLiteral("fileSize"), 5000}})));
        QCOMPARE(awaitReply().toHex(), QByteArray("4e52564c04000000000000002a"));
        QVERIFY(QFileInfo::exists(m_root + "/.tmp_udp/transfer_42_a.jpg.tmp"));
        QCOMPARE(m_events.size(), 1);
        // The label joins the device, folder and file names.
        QCOMPARE(m_events[0].label, QStringLiteral("Pixel / DCIM / a.jpg"));
        QCOMPARE(m_events[0].fileSize, 5000);
        QCOMPARE(m_events[0].status, TransferStatus::inProgress);
        // The start is reported once, at progress 0 and with the declared size.
        QCOMPARE(m_events[0].progress, 0.0);
    }

    void chunkIsWrittenOnceAndAckedEachTime()
    {
        QVERIFY(startTransfer(42, {{QStringLiteral("chunkSize"), 1024}, {QStringLiteral("fileSize"), 4096}}));
        const QByteArray first = bytesOf(1000, 'a');
        // A chunk ack carrying id 42 and index 3 in big-endian form.
        const QByteArray expectedAck = QByteArray::fromHex("4e52564c06000000000000002a00000003");
        send(udp::encodeChunk(42, 3, first));
        send(udp::encodeChunk(42, 3, bytesOf(1000, 'z')));   // a repeat is not written again
        QCOMPARE(repliesUpToPong(), (QList<QByteArray>{expectedAck, expectedAck}));
        const QByteArray written = readFile(tempPath(42, QStringLiteral("a.jpg")));
        // Chunk 3 at chunkSize 1024 lands at offset 3072, so the file is 4072 bytes long. Both
        // sends are acked, but only the first is written, as the unchanged seed-'a' bytes show.
        QCOMPARE(written.size(), 3072 + 1000);
        QCOMPARE(written.mid(3072), first);
        QCOMPARE(m_events.size(), 2);   // the start and one new chunk
    }

    void wholeFileIsStoredAndRecorded_data()
    {
        QTest::addColumn<bool>("declareDigest");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("in order, no digest") << false << QList<int>{0, 1, 2, 3};
        QTest::newRow("out of order with repeats, digest") << true << QList<int>{3, 1, 1, 0, 2, 3};
    }
    void wholeFileIsStoredAndRecorded()
    {
        QFETCH(bool, declareDigest);
        QFETCH(QList<int>, order);
        // 3617 bytes: three full chunks of 1200 and a last one of 17.
        const QByteArray data = bytesOf(3 * 1200 + 17, 'q');
        const qint64 timestamp = 1600000000123;
        QJsonObject extras{{QStringLiteral("chunkSize"), 1200}, {QStringLiteral("totalChunks"), 4},
                           {QStringLiteral("fileSize"), data.size()}, {QStringLiteral("timestamp"), timestamp}};
        if (declareDigest)
            extras.insert(QStringLiteral("sha256"), sha256Hex(data));
        QVERIFY(startTransfer(77, extras));
        // In the second row, repeated chunks are acked again but add no event.
        QVERIFY(sendFile(77, data, 1200, order));
        send(udp::encodeFileFinish(77));
        QCOMPARE(awaitReply(), udp::encodeFileFinishAck(idBytes(77)));

        const QString target = m_root + "/Pixel/DCIM/a.jpg";
        QCOMPARE(readFile(target), data);   // durable and in place before the acknowledgement
        // The declared timestamp becomes the file's modification time, in milliseconds.
        QCOMPARE(QFileInfo(target).lastModified().toMSecsSinceEpoch(), timestamp);
        QVERIFY(tempFiles().isEmpty());
        // The file name is always added to the known keys; the digest is added only when one was
        // declared.
        QVERIFY(m_knownKeys.contains(QStringLiteral("a.jpg")));
        QCOMPARE(m_knownKeys.contains(sha256Hex(data)), declareDigest);
        QCOMPARE(m_recorded.size(), 1);
        QCOMPARE(m_recorded[0].sizeBytes, data.size());
        QCOMPARE(m_recorded[0].lastModified, timestamp);
        // The catalog id comes from the device, folder, name and size alone.
        QCOMPARE(m_recorded[0].id, computeMediaId(QStringLiteral("Pixel"), QStringLiteral("DCIM"), QStringLiteral("a.jpg"), data.size()));

        QList<double> progress;
        for (const TransferEvent &e : std::as_const(m_events))
            progress.append(e.progress);
        // One event per new chunk: 1 of 4 gives 0.25, up to 3 of 4 at 0.75. The fourth is held at
        // 0.99 until the finish reports 1.0.
        QCOMPARE(progress, (QList<double>{0.0, 0.25, 0.5, 0.75, 0.99, 1.0}));
        QCOMPARE(m_events.last().status, TransferStatus::completed);
        QCOMPARE(m_events.last().fileSize, data.size());
    }

    void namesFollowTheNamingRule_data()
    {
        QTest::addColumn<QJsonObject>("names");
        QTest::addColumn<QString>("pattern");
        const QJsonValue absent = QJsonValue::Null;   // removed from the FileStart
        QTest::newRow("defaults") << QJsonObject{{QStringLiteral("deviceName"), absent}, {QStringLiteral("folderName"), absent}}
                                  << "Android Phone/Camera/a\\.jpg";
        QTest::newRow("colon and asterisk") << QJsonObject{{QStringLiteral("deviceName"), QStringLiteral("Pix:el*")}}
                                            << "Pix_el_/DCIM/a\\.jpg";
        QTest::newRow("blank device, dot folder") << QJsonObject{{QStringLiteral("deviceName"), QStringLiteral("   ")}, {QStringLiteral("folderName"), QStringLiteral("..")}}
                                                  << "Android Phone/Camera/a\\.jpg";
        QTest::newRow("inner blanks kept, slashes replaced") << QJsonObject{{QStringLiteral("fileName"), QStringLiteral(" ../x  y.jpg ")}}
                                                             << "Pixel/DCIM/\\.\\._x  y\\.jpg";
        // With no file name at all, a name of IMG_ plus 13 digits is generated.
        QTest::newRow("no file name") << QJsonObject{{QStringLiteral("fileName"), absent}} << "Pixel/DCIM/IMG_\\d{13}\\.jpg";
    }
    void namesFollowTheNamingRule()
    {
        QFETCH(QJsonObject, names);
        QFETCH(QString, pattern);
        QJsonObject json = startJson(5);
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (it.value().isNull())
                json.remove(it.key());
            else
                json.insert(it.key(), it.value());
        }
        send(udp::encodeFileStart(json));
        QCOMPARE(awaitReply(), udp::encodeFileStartAck(5));
        QVERIFY(sendChunk(5, 0, "abc"));
        send(udp::encodeFileFinish(5));
        QCOMPARE(awaitReply(), udp::encodeFileFinishAck(idBytes(5)));
        QStringList stored;
        // Hidden entries count too, so a leftover temporary file would push the count above one.
        QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            stored.append(QDir(m_root).relativeFilePath(it.next()));
        QCOMPARE(stored.size(), 1);
        // The stored path is printed on a mismatch.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(stored[0]).hasMatch(), qPrintable(stored[0]));
    }

    void existingFileIsReplaced()
    {
        // The existing file is longer, so any leftover tail would show; the result must be exactly
        // the new bytes.
        QVERIFY(writeFile(m_root + "/Pixel/DCIM/a.jpg", "an older and longer file"));
        QVERIFY(startTransfer(8));
        QVERIFY(sendChunk(8, 0, "new"));
        send(udp::encodeFileFinish(8));
        QCOMPARE(awaitReply(), udp::encodeFileFinishAck(idBytes(8)));
        QCOMPARE(readFile(m_root + "/Pixel/DCIM/a.jpg"), QByteArray("new"));
    }

    void refusedStartsGetNoReply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("logged");
        // Undefined removes the key, and any other value replaces it in an otherwise valid start.
        const auto with = [this](const QString &key, const QJsonValue &value) {
            QJsonObject json = startJson(9);
            if (value.isUndefined())
                json.remove(key);
            else
                json.insert(key, value);
            return udp::encodeFileStart(json);
        };
        // Token failures are refused without a warning; each other row expects one logged
        // handleFileStart error.
        QTest::newRow("wrong token") << with(QStringLiteral("vaultToken"), QStringLiteral("nope")) << false;
        QTest::newRow("no token") << with(QStringLiteral("vaultToken"), QJsonValue::Undefined) << false;
        QTest::newRow("chunkSize 0") << with(QStringLiteral("chunkSize"), 0) << true;
        QTest::newRow("chunkSize negative") << with(QStringLiteral("chunkSize"), -1024) << true;
        // 0.5 truncates to 0 and is refused like chunkSize 0.
        QTest::newRow("chunkSize below 1 after truncation") << with(QStringLiteral("chunkSize"), 0.5) << true;
        QTest::newRow("no transferId") << with(QStringLiteral("transferId"), QJsonValue::Undefined) << true;
        QTest::newRow("transferId as text") << with(QStringLiteral("transferId"), QStringLiteral("9")) << true;
        // A transferId must be a whole number, not text or a fraction.
        QTest::newRow("transferId not whole") << with(QStringLiteral("transferId"), 9.5) << true;
        // The FileStart's JSON body stops mid-object, and the explicit length keeps the literal at
        // 19 bytes.
        QTest::newRow("malformed JSON") << QByteArray("NRVL\x03{\"vaultToken\":", 19) << true;
    }
    void refusedStartsGetNoReply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, logged);
        if (logged)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[UdpSyncReceiver\\] handleFileStart error: "));
        send(datagram);
        // A refused start leaves no reply, no temporary file, no event and no tracked transfer.
        QCOMPARE(repliesUpToPong(), QList<QByteArray>{});
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(m_events.isEmpty());
        QCOMPARE(m_receiver->activeTransferCount(), 0);
    }

    void chunksPastTheFileAreDropped_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<quint32>("index");
        QTest::addColumn<int>("length");
        // The chunk end is index × chunkSize + length: here 0 + 1001, which passes fileSize 1000.
        QTest::newRow("longer than the file") << qint64(1000) << qint64(1024) << 0u << 1001;
        // 1 × 1024 + 1000 = 2024, which passes 1500.
        QTest::newRow("second chunk past the end") << qint64(1500) << qint64(1024) << 1u << 1000;
        // 4 × 2^62 = 2^64, which does not fit a signed 64-bit offset.
        QTest::newRow("offset overflows 64 bits") << qint64(0) << (qint64(1) << 62) << 4u << 10;
        // The offset fits at the maximum, but adding 10 bytes overflows.
        QTest::newRow("end overflows 64 bits") << qint64(0) << std::numeric_limits<qint64>::max() << 1u << 10;
        // The largest index times 1024 is far beyond 4096.
        QTest::newRow("index 2^32-1 past a small file") << qint64(4096) << qint64(1024) << 0xFFFFFFFFu << 1;
    }
    void chunksPastTheFileAreDropped()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, chunkSize);
        QFETCH(quint32, index);
        QFETCH(int, length);
        QVERIFY(startTransfer(11, {{QStringLiteral("fileSize"), fileSize}, {QStringLiteral("chunkSize"), chunkSize}}));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[UdpSyncReceiver\\] Chunk \\d+ of transfer 11 dropped"));
        send(udp::encodeChunk(11, index, bytesOf(length, 'x')));
        send(udp::encodeChunk(11, index, bytesOf(length, 'x')));   // logged once per transfer
        // A dropped chunk gets no ack, writes nothing and reports nothing beyond the start.
        QCOMPARE(repliesUpToPong(), QList<QByteArray>{});
        QCOMPARE(QFileInfo(tempPath(11, QStringLiteral("a.jpg"))).size(), 0);
        QCOMPARE(m_events.size(), 1);
    }

    void damagedFilesNeverReachTheBackup_data()
    {
        QTest::addColumn<QJsonObject>("extras");
        QTest::addColumn<QString>("reason");
        const QByteArray data = bytesOf(2048, 'd');
        // Two 1024-byte chunks arrive against a declared 3072 bytes.
        QTest::newRow("chunk missing") << QJsonObject{{QStringLiteral("fileSize"), 3072}} << "incomplete file: received 2048 of 3072 bytes";
        QTest::newRow("digest differs") << QJsonObject{{QStringLiteral("fileSize"), 2048}, {QStringLiteral("sha256"), sha256Hex(data + "x")}}
                                        << "SHA-256 digest differs";
        QTest::newRow("digest differs, no size") << QJsonObject{{QStringLiteral("sha256"), sha256Hex(data).toUpper().replace('A', 'B')}}
                                                 << "SHA-256 digest differs";
        // A blank file name is accepted at start and fails only at finish, unlike an absent name,
        // which gets a generated one.
        QTest::newRow("empty file name") << QJsonObject{{QStringLiteral("fileName"), QStringLiteral(" ")}} << "Invalid file name";
    }
    void damagedFilesNeverReachTheBackup()
    {
        QFETCH(QJsonObject, extras);
        QFETCH(QString, reason);
        // A file already at the target shows that a failed finish leaves the backup untouched.
        QVERIFY(writeFile(m_root + "/Pixel/DCIM/a.jpg", "earlier"));
        extras.insert(QStringLiteral("chunkSize"), 1024);
        QVERIFY(startTransfer(13, extras));
        QVERIFY(sendFile(13, bytesOf(2048, 'd'), 1024, {0, 1}));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[UdpSyncReceiver\\] Finish file error: "));
        send(udp::encodeFileFinish(13));
        // No reply comes to wait for, so the failed event marks the finish as handled.
        QVERIFY(waitFor([this] { return hasStatus(TransferStatus::failed); }));
        QCOMPARE(repliesUpToPong(), QList<QByteArray>{});
        // The reason must appear in the last event's error message, which is printed on a
        // mismatch.
        QVERIFY2(m_events.last().errorMessage.value_or(QString()).contains(reason), qPrintable(m_events.last().errorMessage.value_or(QString())));
        QVERIFY(!hasStatus(TransferStatus::completed));
        QCOMPARE(readFile(m_root + "/Pixel/DCIM/a.jpg"), QByteArray("earlier"));
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(m_recorded.isEmpty());
        QVERIFY(!m_knownKeys.contains(QStringLiteral("a.jpg")));
    }

    void unknownAndFinishedIdsGetNoReply()
    {
        QVERIFY(startTransfer(21));
        QVERIFY(sendChunk(21, 0, "x"));
        send(udp::encodeFileFinish(21));
        QCOMPARE(awaitReply(), udp::encodeFileFinishAck(idBytes(21)));
        send(udp::encodeFileFinish(21));   // the acknowledgement was lost: the repeat is not answered
        send(udp::encodeChunk(21, 1, "y"));
        // An id that was never started.
        send(udp::encodeChunk(999, 0, "z"));
        send(udp::encodeFileFinish(999));
        // Chunks and finishes for finished or unknown ids are all silent.
        QCOMPARE(repliesUpToPong(), QList<QByteArray>{});
    }

    void repeatedStartBeginsAgain()
    {
        QVERIFY(startTransfer(31));
        QVERIFY(sendChunk(31, 0, "first attempt, longer"));
        // A second start for the same id truncates the temporary file and forgets which chunks had
        // arrived.
        QVERIFY(startTransfer(31, {{QStringLiteral("fileSize"), 6}}));
        QCOMPARE(QFileInfo(tempPath(31, QStringLiteral("a.jpg"))).size(), 0);
        QVERIFY(sendChunk(31, 0, "second"));   // index 0 is new to the new transfer
        send(udp::encodeFileFinish(31));
        QCOMPARE(awaitReply(), udp::encodeFileFinishAck(idBytes(31)));
        // Only the second attempt's 6 bytes reach the backup.
        QCOMPARE(readFile(m_root + "/Pixel/DCIM/a.jpg"), QByteArray("second"));
    }

    void repeatedStartUnderAnotherNameLeavesNoTemporaryFile()
    {
        QVERIFY(startTransfer(32));
        QVERIFY(sendChunk(32, 0, "data"));
        QVERIFY(startTransfer(32, {{QStringLiteral("fileName"), QStringLiteral("b.jpg")}}));
        // The temporary file for a.jpg is gone, and only the b.jpg one remains.
        QCOMPARE(tempFiles(), QStringList{QFileInfo(tempPath(32, QStringLiteral("b.jpg"))).fileName()});
        m_receiver->stop();
        QVERIFY(tempFiles().isEmpty());
    }

    void staleTransfersAreCleanedUp()
    {
        // Shortened periods let the idle transfer expire within the 30 s wait.
        m_receiver->setCleanupPeriods(std::chrono::milliseconds(100), std::chrono::milliseconds(2000));
        QVERIFY(startTransfer(41, {{QStringLiteral("fileName"), QStringLiteral("idle.jpg")}}));
        QVERIFY(startTransfer(42, {{QStringLiteral("fileName"), QStringLiteral("busy.jpg")}}));
        const QString idle = tempPath(41, QStringLiteral("idle.jpg"));
        const QString busy = tempPath(42, QStringLiteral("busy.jpg"));
        const bool removed = waitFor([&] {
            send(udp::encodeChunk(42, 0, "keep alive"));   // repeats count as activity
            QTest::qWait(200);
            // The acks are discarded so they do not pile up.
            m_replies.clear();
            return !QFileInfo::exists(idle);
        }, 30000);
        QVERIFY(removed);
        // Only the idle transfer was removed; the busy one still accepts a new chunk.
        QCOMPARE(m_receiver->activeTransferCount(), 1);
        QVERIFY(QFileInfo::exists(busy));
        QVERIFY(sendChunk(42, 1, "still served"));
        QCOMPARE(m_events.size(), 4);   // two starts and two new chunks: cleanup reports nothing
    }

    void stopDeletesTemporaryFiles()
    {
        QVERIFY(startTransfer(51));
        QVERIFY(startTransfer(52, {{QStringLiteral("fileName"), QStringLiteral("b.jpg")}}));
        QVERIFY(sendChunk(52, 0, "data"));
        // Both started transfers hold a temporary file, even the one that got no chunk.
        QCOMPARE(tempFiles().size(), 2);
        m_receiver->stop();
        QVERIFY(tempFiles().isEmpty());
        QCOMPARE(m_receiver->activeTransferCount(), 0);
        QVERIFY(!m_receiver->isListening());
    }

    void takenPortFallsBackToAFreeOne()
    {
        QUdpSocket blocker;
        // Holding the port exclusively forces the receiver's bind on it to fail.
        QVERIFY(blocker.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        const int taken = blocker.localPort();
        // The warning names the taken port, and the info line names the port finally used.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[UdpSyncReceiver\\] Bind port %1 failed \\(.+\\), binding port 0\\.\\.\\.$").arg(taken)));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[UdpSyncReceiver\\] Listening on fallback UDP port \\d+$"));
        QVERIFY(startReceiver(taken));
        QVERIFY(m_receiver->boundPort() != 0);
        QVERIFY(m_receiver->boundPort() != taken);
        // The fallback socket still serves: a ping gets its pong with nothing before it.
        QCOMPARE(repliesUpToPong(), QList<QByteArray>{});
    }

    void serverStoresUdpFilesInItsCatalog()
    {
        // The standalone receiver is dropped, so only the server's own receiver listens.
        m_receiver.reset();
        SyncServer server;
        server.setListenAddress(QHostAddress::LocalHost);
        QVERIFY(runTask(server.start(m_root, [this](const TransferEvent &e) { m_events.append(e); }, 0, kToken)));
        QVERIFY(server.udpReceiver()->isListening());
        const QString moved = m_sandbox->path(QStringLiteral("moved"));
        QVERIFY(QDir().mkpath(moved));
        // The backup path changes after start, and the UDP receiver must follow it.
        runTask(server.updateBackupPath(moved));

        const quint16 port = server.udpReceiver()->boundPort();
        m_client->writeDatagram(udp::encodeFileStart(startJson(61)), QHostAddress::LocalHost, port);
        QCOMPARE(awaitReply(), udp::encodeFileStartAck(61));
        m_client->writeDatagram(udp::encodeChunk(61, 0, "photo"), QHostAddress::LocalHost, port);
        // Any chunk ack will do here.
        QVERIFY(!awaitReply().isEmpty());
        m_client->writeDatagram(udp::encodeFileFinish(61), QHostAddress::LocalHost, port);
        QCOMPARE(awaitReply(), udp::encodeFileFinishAck(idBytes(61)));

        QCOMPARE(readFile(moved + "/Pixel/DCIM/a.jpg"), QByteArray("photo"));
        QVERIFY(server.knownFileKeys().contains(QStringLiteral("a.jpg")));
        const QString id = computeMediaId(QStringLiteral("Pixel"), QStringLiteral("DCIM"), QStringLiteral("a.jpg"), 5);
        QCOMPARE(server.catalogFiles().value(0).id, id);
        // The server's catalog maps the media id to the file in the moved folder.
        QCOMPARE(server.pathForMediaId(id), moved + "/Pixel/DCIM/a.jpg");
        QCOMPARE(m_events.last().status, TransferStatus::completed);
        runTask(server.stop());
        // Stopping the server also stops its UDP receiver.
        QVERIFY(!server.udpReceiver()->isListening());
    }
};

QTEST_GUILESS_MAIN(TestUdpSyncReceiver)
#include "tst_UdpSyncReceiver.moc"
