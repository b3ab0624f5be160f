// libFuzzer target: random frame sequences into the relay tunnel's frame handler while the tunnel is connected to a
// WebSocket peer on 127.0.0.1 that plays the cloud. Input: frames, each preceded by a 2-byte big-endian length.
// Shortcuts so the fuzzer reaches the transfer paths without guessing the token or 8-byte ids:
//   0xFF id size(4) chunkSize(2) flags timestamp(8) names... -> FileStart with the right token; names split at 0x00
//        (file, device, folder); flags: 1 chunkSize, 2 timestamp, 4 fileSize, 8 a wrong digest (with a size only)
//   0xFE id index length(2) payload...                       -> Chunk of transfer id % 4, index % 16
//   0xFD id                                                   -> FileFinish of transfer id % 4
// Anything else is handed over as it came.
#include "services/transport/RelayTunnelService.h"
#include "services/transport/UdpProtocol.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kToken = QStringLiteral("fz");

struct Harness
{
    QCoreApplication *app = nullptr;
    QTemporaryDir outer;
    QString root;
    QSet<QString> knownKeys;
    QWebSocketServer *cloud = nullptr;
    nv::RelayTunnelService *tunnel = nullptr;
};

// The PC sends only binary frames, each a keep-alive word or a reply of the transfer protocol.
void checkSentFrame(const QByteArray &frame)
{
    const bool keepAlive = frame == "PING" || frame == "PONG";
    const bool reply = frame.startsWith(nv::udp::kMagic.toByteArray()) &&
                       ((frame.size() == 5 && frame[4] == char(nv::udp::MessageType::Pong)) ||
                        (frame.size() == nv::udp::kIdMessageSize && frame[4] == char(nv::udp::MessageType::FileStartAck)) ||
                        (frame.size() == nv::udp::kChunkAckSize && frame[4] == char(nv::udp::MessageType::ChunkAck)) ||
                        (frame.size() == nv::udp::kIdMessageSize && frame[4] == char(nv::udp::MessageType::FileFinishAck)));
    if (!keepAlive && !reply) {
        std::fprintf(stderr, "unexpected frame from the PC: %s\n", frame.toHex().constData());
        std::abort();
    }
}

void acceptTunnels(QWebSocketServer *cloud)
{
    QObject::connect(cloud, &QWebSocketServer::newConnection, cloud, [cloud] {
        while (QWebSocket *socket = cloud->nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, checkSentFrame);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [](const QString &text) {
                std::fprintf(stderr, "text frame from the PC: %s\n", qPrintable(text));
                std::abort();
            });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void startTunnel(Harness &h)
{
    h.tunnel->start(h.root, h.knownKeys, {}, kToken, QStringLiteral("http://127.0.0.1:%1").arg(h.cloud->serverPort()));
    const QDeadlineTimer deadline(10000);
    while (!h.tunnel->isConnected()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the tunnel did not connect to 127.0.0.1\n");
            std::abort();
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

Harness &harness()
{
    static Harness *h = [] {
        static int argc = 1;
        static char name[] = "fuzz_relay_frames";
        static char *argv[] = {name, nullptr};
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
        auto *made = new Harness;
        made->app = new QCoreApplication(argc, argv);
        made->root = made->outer.path() + QStringLiteral("/a/b/backup");
        QDir().mkpath(made->root);
        made->cloud = new QWebSocketServer(QStringLiteral("cloud"), QWebSocketServer::NonSecureMode);
        if (!made->cloud->listen(QHostAddress::LocalHost))
            std::abort();
        acceptTunnels(made->cloud);
        made->tunnel = new nv::RelayTunnelService;
        startTunnel(*made);
        // The harness lives to the end of the process; its folder goes when libFuzzer exits normally.
        std::atexit([] { harness().outer.remove(); });
        return made;
    }();
    return *h;
}

QByteArray fileStartFrom(QByteArrayView rest)
{
    if (rest.size() < 16)
        return {};
    const quint8 flags = quint8(rest[7]);
    const qint64 fileSize = qFromBigEndian<quint32>(rest.data() + 1) % 100000;
    QJsonObject json{{QStringLiteral("vaultToken"), kToken}, {QStringLiteral("transferId"), qint64(quint8(rest[0]) % 4)}};
    if (flags & 1)
        json.insert(QStringLiteral("chunkSize"), qint64(qFromBigEndian<qint16>(rest.data() + 5)));
    if (flags & 2)
        json.insert(QStringLiteral("timestamp"), qFromBigEndian<qint64>(rest.data() + 8));
    if (flags & 4)
        json.insert(QStringLiteral("fileSize"), fileSize);
    // Only with a size: a digest over a sparse file of unannounced size could take hours to compute.
    if ((flags & 8) && (flags & 4) && fileSize > 0)
        json.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('a')));
    const QList<QByteArray> names = rest.sliced(16).toByteArray().split('\0');
    const char *keys[] = {"fileName", "deviceName", "folderName"};
    for (qsizetype i = 0; i < names.size() && i < 3; ++i)
        json.insert(QLatin1String(keys[i]), QString::fromUtf8(names[i]));
    return nv::udp::encodeFileStart(json);
}

QByteArray chunkFrom(QByteArrayView rest)
{
    if (rest.size() < 4)
        return {};
    QByteArray frame = nv::udp::encodeChunk(quint8(rest[0]) % 4, quint8(rest[1]) % 16, {});
    frame.resize(17);   // the declared length comes from the input, so it may lie
    return frame + rest.sliced(2).toByteArray();
}

QByteArray frameFrom(QByteArray bytes)
{
    if (bytes.isEmpty())
        return bytes;
    const QByteArrayView rest = QByteArrayView(bytes).sliced(1);
    switch (quint8(bytes[0])) {
    case 0xFF:
        return fileStartFrom(rest);
    case 0xFE:
        return chunkFrom(rest);
    case 0xFD:
        return rest.isEmpty() ? QByteArray() : nv::udp::encodeFileFinish(quint8(rest[0]) % 4);
    default:
        return bytes;
    }
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
    }
    QCoreApplication::processEvents();
    // Outside exec() dropped sockets wait for this to be deleted, as in QTest::qWait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every file and folder the tunnel made must lie under the backup root.
void checkNothingOutsideRoot(const Harness &h)
{
    const QString prefix = h.root + QLatin1Char('/');
    const QStringList allowed{h.outer.path() + QStringLiteral("/a"), h.outer.path() + QStringLiteral("/a/b"), h.root};
    QDirIterator it(h.outer.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(prefix) && !allowed.contains(path)) {
            std::fprintf(stderr, "written outside the backup root: %s\n", qPrintable(path));
            std::abort();
        }
    }
}

// Once stopped, with every finish done, no temporary file may stay behind: each was moved into place or deleted.
void checkNoTemporaryFileLeft(const Harness &h)
{
    const QDir temp(nv::RelayTunnelService::tempFolder(h.root));
    const QStringList left = temp.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!left.isEmpty()) {
        std::fprintf(stderr, "temporary files left after stop: %s\n", qPrintable(left.join(QLatin1Char(' '))));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Harness &h = harness();
    QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    while (input.size() >= 2) {
        const qsizetype length = qMin<qsizetype>(qFromBigEndian<quint16>(input.data()), input.size() - 2);
        const QByteArray frame = frameFrom(input.sliced(2, length).toByteArray());
        input = input.sliced(2 + length);
        h.tunnel->handleFrame(frame);
    }
    settle();
    checkNothingOutsideRoot(h);
    // The next input starts from an empty backup with no transfer in flight; reconnecting only when needed keeps it fast.
    if (h.tunnel->isConnected() && h.tunnel->activeTransferCount() == 0 &&
        QDir(h.root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        return 0;
    h.tunnel->stop();
    settle();   // a finish still on a worker ends before its folder goes
    checkNoTemporaryFileLeft(h);
    QDir(h.root).removeRecursively();
    QDir().mkpath(h.root);
    h.knownKeys.clear();
    startTunnel(h);
    return 0;
}
