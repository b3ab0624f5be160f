// The chunk pump of norvale-send, shared by UDP and the relay: pausing while the road is gone and going on
// over a new one.
#include "ChunkSender.h"
#include "FrameSink.h"
#include "RttEstimator.h"
#include "services/transport/UdpProtocol.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

using nv::send::ChunkSender;

Q_DECLARE_METATYPE(QList<quint32>)

namespace {

// Keeps the chunk index of every Chunk message sent, in order.
class RecordingSink : public nv::send::FrameSink
{
public:
    bool send(const QByteArray &frame) override
    {
        const auto message = nv::udp::decodeDatagram(frame);
        if (message && message->type == nv::udp::MessageType::Chunk)
            chunks.append(message->chunkIndex);
        return true;
    }
    QList<quint32> takeChunks() { return std::exchange(chunks, {}); }

    QList<quint32> chunks;
};

} // namespace

class tst_ChunkSender : public QObject
{
    Q_OBJECT

private slots:
    void resendsWhatWasInFlightAfterAPause()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(file.write(QByteArray(40, 'x')) == 40 && file.seek(0));
        RecordingSink sink;
        nv::send::RttEstimator rtt(2'000'000); // no timeout fires within the test
        ChunkSender sender(sink, nv::udp::encodeChunk, rtt, file, 7, 4, 10, 4);
        QSignalSpy finished(&sender, &ChunkSender::finished);

        sender.start();
        QCOMPARE(sink.takeChunks(), (QList<quint32>{0, 1, 2, 3}));
        sender.onChunkAck(0);
        sender.onChunkAck(1);
        QCOMPARE(sink.takeChunks(), (QList<quint32>{4, 5}));

        sender.pause();
        sender.onChunkAck(2); // late, from the old road: counted, but nothing goes out
        QVERIFY(sink.takeChunks().isEmpty());
        QCOMPARE(sender.ackedChunks(), 3u);

        sender.resume();
        QCOMPARE(sink.takeChunks(), (QList<quint32>{3, 4, 5, 6}));
        for (quint32 i = 3; i < 10; ++i)
            sender.onChunkAck(i);
        QCOMPARE(sink.takeChunks(), (QList<quint32>{7, 8, 9}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), QString());
        QCOMPARE(sender.stats().chunksSent, quint64(10));
        QCOMPARE(sender.stats().retransmissions, quint64(3));
    }

    // The last acknowledgement may come while paused: the file is done without a resume.
    void finishesWhilePaused()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(file.write(QByteArray(8, 'y')) == 8 && file.seek(0));
        RecordingSink sink;
        nv::send::RttEstimator rtt(2'000'000);
        ChunkSender sender(sink, nv::udp::encodeChunk, rtt, file, 7, 4, 2, 4);
        QSignalSpy finished(&sender, &ChunkSender::finished);
        sender.start();
        sender.pause();
        sender.onChunkAck(0);
        sender.onChunkAck(1);
        QCOMPARE(finished.size(), 1);
        sender.resume();
        QCOMPARE(sink.takeChunks(), (QList<quint32>{0, 1}));
    }
};

QTEST_GUILESS_MAIN(tst_ChunkSender)
#include "tst_ChunkSender.moc"
