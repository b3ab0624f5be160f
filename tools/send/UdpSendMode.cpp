#include "UdpSendMode.h"

#include "DatagramLink.h"
#include "UdpSender.h"
#include "UdpTarget.h"
#include "UploadHeaders.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QSysInfo>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <optional>

namespace nv::send {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxWindow = 16384;
// A datagram must fit one IPv4 UDP payload (65,507 bytes) with its 19-byte chunk header.
constexpr int kMaxChunkSize = 65507 - 19;
constexpr double kMaxDropRate = 0.9;
constexpr quint32 kDropSeed = 20240601;
const QString kLog = QStringLiteral("[norvale-send] ");

struct UdpModeSettings
{
    UdpTarget target;
    quint16 httpPort = 0;
    bool ping = false;
    QString token;
    std::optional<QString> device;
    std::optional<QString> folder;
    UdpSender::Options sender;
    double dropRate = 0;
    QStringList files;
};

void print(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::optional<int> intValue(const QCommandLineParser &parser, const QString &name, int fallback, int low, int high)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    return ok && value >= low && value <= high ? std::optional(value) : std::nullopt;
}

// The receiver binds IPv4, so an IPv4 address is preferred among a name's addresses.
std::optional<QHostAddress> resolve(const QString &host)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        return literal;
    const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return addresses.isEmpty() ? std::nullopt : std::optional(addresses.first());
}

std::optional<UdpModeSettings> readSettings(const QCommandLineParser &parser, QString *error)
{
    UdpModeSettings settings;
    const std::optional<UdpTarget> target = parseUdpTarget(parser.value(QStringLiteral("udp")));
    const std::optional<int> httpPort = intValue(parser, QStringLiteral("http-port"), target ? target->port : 0, 1, 65535);
    const std::optional<int> chunkSize = intValue(parser, QStringLiteral("chunk-size"), kDefaultUdpChunkSize, 1, kMaxChunkSize);
    const std::optional<int> window = intValue(parser, QStringLiteral("window"), settings.sender.window, 1, kMaxWindow);
    bool rateOk = true;
    settings.dropRate = parser.isSet(QStringLiteral("drop-rate")) ? parser.value(QStringLiteral("drop-rate")).toDouble(&rateOk) : 0.0;
    settings.ping = parser.isSet(QStringLiteral("ping"));
    settings.token = parser.value(QStringLiteral("token"));
    if (parser.isSet(QStringLiteral("device")))
        settings.device = parser.value(QStringLiteral("device"));
    if (parser.isSet(QStringLiteral("folder")))
        settings.folder = parser.value(QStringLiteral("folder"));
    settings.files = parser.positionalArguments();

    if (!target)
        *error = QStringLiteral("--udp needs HOST:PORT (an IPv6 address in brackets)");
    else if (!httpPort)
        *error = QStringLiteral("--http-port needs a port from 1 to 65535");
    else if (!chunkSize)
        *error = QStringLiteral("--chunk-size needs 1 to %1 bytes").arg(kMaxChunkSize);
    else if (!window)
        *error = QStringLiteral("--window needs 1 to %1 chunks").arg(kMaxWindow);
    else if (!rateOk || settings.dropRate < 0 || settings.dropRate > kMaxDropRate)
        *error = QStringLiteral("--drop-rate needs a share from 0 to %1").arg(kMaxDropRate);
    else if (!settings.ping && settings.token.isEmpty())
        *error = QStringLiteral("--token is required");
    else if (!settings.ping && settings.files.isEmpty())
        *error = QStringLiteral("no FILE given");
    if (!error->isEmpty())
        return std::nullopt;

    settings.target = *target;
    settings.httpPort = quint16(*httpPort);
    settings.sender.chunkSize = *chunkSize;
    settings.sender.window = *window;
    return settings;
}

QString targetText(const UdpModeSettings &settings)
{
    return QStringLiteral("%1:%2").arg(settings.target.host).arg(settings.target.port);
}

QString resultLine(const QString &path, const UdpSendResult &result)
{
    if (!result.ok)
        return QStringLiteral("FAILED  %1  %2").arg(path, result.error);
    const double seconds = std::max<qint64>(result.elapsedMs, 1) / 1000.0;
    const double mbPerSecond = result.bytes / seconds / (1024.0 * 1024.0);
    const QString confirmed = result.confirmedByCheck ? QStringLiteral("  (confirmed through /api/check)") : QString();
    return QStringLiteral("OK      %1  %2 bytes  %3 MB/s%4").arg(path).arg(result.bytes).arg(mbPerSecond, 0, 'f', 1).arg(confirmed);
}

void printProgress(const QString &fileName, qint64 acked, qint64 size, double bytesPerSecond)
{
    const double percent = size > 0 ? 100.0 * acked / size : 100.0;
    print(stderr, kLog + QStringLiteral("%1  %2%  %3 MB/s").arg(fileName).arg(percent, 0, 'f', 1).arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 1));
}

void printChunkStats(const QString &path, const UdpSendResult &result)
{
    if (result.chunksSent == 0)
        return;
    const double seconds = std::max<qint64>(result.chunkPhaseUs, 1) / 1e6;
    print(stderr, kLog + QStringLiteral("%1: %2 chunks in %3 s (%4 datagrams/s, %5 MB/s), %6 sent again")
                             .arg(path)
                             .arg(result.chunksSent)
                             .arg(seconds, 0, 'f', 3)
                             .arg((result.chunksSent + result.retransmissions) / seconds, 0, 'f', 0)
                             .arg(result.bytes / seconds / (1024.0 * 1024.0), 0, 'f', 1)
                             .arg(result.retransmissions));
}

QCoro::Task<int> pingOnce(UdpSender &sender, const UdpModeSettings &settings)
{
    auto pinging = sender.ping();
    const std::optional<qint64> rttUs = co_await pinging;
    if (!rttUs) {
        print(stdout, QStringLiteral("FAILED  no Pong from %1").arg(targetText(settings)));
        co_return kExitFailed;
    }
    print(stdout, QStringLiteral("PONG    from %1 in %2 ms").arg(targetText(settings)).arg(*rttUs / 1000.0, 0, 'f', 2));
    co_return 0;
}

QCoro::Task<int> sendFiles(UdpSender &sender, const UdpModeSettings &settings)
{
    int sent = 0;
    qint64 bytes = 0;
    for (const QString &path : settings.files) {
        UdpFileInfo info;
        info.token = settings.token;
        info.device = settings.device.value_or(QSysInfo::machineHostName());
        info.folder = settings.folder.value_or(defaultFolderName(path));
        auto sending = sender.send(path, info);
        const UdpSendResult result = co_await sending;
        print(stdout, resultLine(path, result));
        printChunkStats(path, result);
        if (result.ok) {
            ++sent;
            bytes += result.bytes;
        }
    }
    const qsizetype failed = settings.files.size() - sent;
    print(stdout, QStringLiteral("%1 of %2 files sent, %3 bytes, %4 failed").arg(sent).arg(settings.files.size()).arg(bytes).arg(failed));
    co_return failed == 0 ? 0 : kExitFailed;
}

QUrl checkServerUrl(const QHostAddress &address, quint16 port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(port);
    return url;
}

QCoro::Task<int> run(UdpModeSettings settings)
{
    const std::optional<QHostAddress> address = resolve(settings.target.host);
    if (!address) {
        print(stdout, QStringLiteral("FAILED  cannot resolve %1").arg(settings.target.host));
        co_return kExitFailed;
    }
    settings.sender.checkServer = checkServerUrl(*address, settings.httpPort);
    DatagramLink link;
    if (!link.open(*address, settings.target.port)) {
        print(stderr, kLog + QStringLiteral("cannot open a UDP socket: ") + link.error());
        co_return kExitFailed;
    }
    if (settings.dropRate > 0)
        link.simulateLoss(settings.dropRate, kDropSeed);
    QNetworkAccessManager network;
    UdpSender sender(link, network, settings.sender);
    QObject::connect(&sender, &UdpSender::progressed, &sender, printProgress);
    if (settings.ping) {
        auto pinging = pingOnce(sender, settings);
        co_return co_await pinging;
    }
    auto sending = sendFiles(sender, settings);
    const int exitCode = co_await sending;
    if (link.droppedCount() > 0)
        print(stderr, kLog + QStringLiteral("dropped %1 of %2 datagrams on purpose (--drop-rate)").arg(link.droppedCount()).arg(link.sentCount()));
    co_return exitCode;
}

} // namespace

void addUdpOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("udp"), QStringLiteral("Send over the UDP transfer protocol to this receiver instead of HTTP."), QStringLiteral("HOST:PORT")},
        {QStringLiteral("ping"), QStringLiteral("With --udp: only test that the receiver answers (exit 0 when it does).")},
        {QStringLiteral("http-port"), QStringLiteral("With --udp: the PC's HTTP port, to confirm a file whose last acknowledgement was lost (default: the UDP port)."), QStringLiteral("N")},
        {QStringLiteral("chunk-size"), QStringLiteral("With --udp: payload bytes per datagram (default 1200)."), QStringLiteral("N")},
        {QStringLiteral("window"), QStringLiteral("With --udp: most chunks awaiting acknowledgement at once (default 256)."), QStringLiteral("N")},
        {QStringLiteral("drop-rate"), QStringLiteral("For testing: drop this share (0 to 0.9) of outgoing datagrams, as a lossy path would."), QStringLiteral("P")},
    });
}

bool udpModeRequested(const QCommandLineParser &parser)
{
    return parser.errorText().isEmpty() && parser.isSet(QStringLiteral("udp")) && !parser.isSet(QStringLiteral("help"))
           && !parser.isSet(QStringLiteral("version"));
}

int runUdpMode(const QCommandLineParser &parser)
{
    QString error;
    const std::optional<UdpModeSettings> settings = readSettings(parser, &error);
    if (!settings) {
        print(stderr, kLog + error);
        return kExitUsage;
    }
    return QCoro::waitFor(run(*settings));
}

} // namespace nv::send
