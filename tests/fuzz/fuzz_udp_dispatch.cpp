// libFuzzer target: random datagrams into the protocol decoder and into a live receiver's datagram handler.
// Input: datagrams, each preceded by a 2-byte big-endian length. A datagram whose first byte is 0xFF becomes a
// FileStart with the right token whose names and numbers come from its remaining bytes, so the fuzzer reaches
// the transfer paths without guessing the token.
#include "services/transport/UdpProtocol.h"
#include "services/transport/UdpSyncReceiver.h"
#include "services/transport/UdpTransferRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>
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
    nv::UdpSyncReceiver *receiver = nullptr;
};

Harness &harness()
{
    static Harness *h = [] {
        static int argc = 1;
        static char name[] = "fuzz_udp_dispatch";
        static char *argv[] = {name, nullptr};
        auto *made = new Harness;
        made->app = new QCoreApplication(argc, argv);
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
        made->root = made->outer.path() + QStringLiteral("/a/b/backup");
        QDir().mkpath(made->root);
        made->receiver = new nv::UdpSyncReceiver;
        made->receiver->setListenAddress(QHostAddress::LocalHost);
        if (!made->receiver->start(made->root, made->knownKeys, {}, {}, 0, kToken))
            std::abort();
        // The harness lives to the end of the process; its folder goes when libFuzzer exits normally.
        std::atexit([] { harness().outer.remove(); });
        return made;
    }();
    return *h;
}

QString textFrom(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

// 0xFF, id, then fileSize (4), chunkSize (2), and three names separated by 0x00.
QByteArray fileStartFrom(QByteArrayView rest)
{
    if (rest.size() < 7)
        return {};
    QJsonObject json{{QStringLiteral("vaultToken"), kToken},
                     {QStringLiteral("transferId"), qint64(quint8(rest[0]) % 4)},
                     {QStringLiteral("fileSize"), qint64(qFromBigEndian<quint32>(rest.data() + 1) % 100000)},
                     {QStringLiteral("chunkSize"), qint64(qFromBigEndian<qint16>(rest.data() + 5))}};
    const QList<QByteArray> names = rest.sliced(7).toByteArray().split('\0');
    const char *keys[] = {"fileName", "deviceName", "folderName"};
    for (qsizetype i = 0; i < names.size() && i < 3; ++i)
        json.insert(QLatin1String(keys[i]), textFrom(names[i]));
    return nv::udp::encodeFileStart(json);
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
    }
    QCoreApplication::processEvents();
}

// Every file and folder the receiver made must lie under the backup root.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Harness &h = harness();
    QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    while (input.size() >= 2) {
        const qsizetype length = qMin<qsizetype>(qFromBigEndian<quint16>(input.data()), input.size() - 2);
        QByteArray datagram = input.sliced(2, length).toByteArray();
        input = input.sliced(2 + length);
        if (datagram.startsWith('\xFF'))
            datagram = fileStartFrom(QByteArrayView(datagram).sliced(1));
        if (datagram.isEmpty())
            continue;
        // The pure layer must agree with itself whatever arrives.
        if (const auto message = nv::udp::decodeDatagram(datagram)) {
            if (message->type == nv::udp::MessageType::FileStart)
                nv::parseFileStart(message->body, kToken, 0);
        }
        nv::udp::isStunAnswerCandidate(datagram);
        nv::udp::isPunchProbe(datagram, kToken);
        h.receiver->handleDatagram(datagram, QHostAddress::LocalHost, 9);
    }
    settle();
    checkNothingOutsideRoot(h);
    // Start the next input from an empty backup with no transfer in flight (rebinding only when needed keeps it fast).
    if (h.receiver->activeTransferCount() == 0 && QDir(h.root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        return 0;
    h.receiver->stop();
    QDir(h.root).removeRecursively();
    QDir().mkpath(h.root);
    if (!h.receiver->start(h.root, h.knownKeys, {}, {}, 0, kToken))
        std::abort();
    h.knownKeys.clear();
    return 0;
}
