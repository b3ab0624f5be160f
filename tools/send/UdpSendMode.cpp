/*
 * Runs norvale-send's UDP mode. It first checks the options into one settings value, then opens a
 * datagram road, either straight to a named receiver or through the cloud's hole punch. It then
 * either pings once or sends the batch with UdpSender, skipping files the PC already holds when
 * asked to. The check server serves both skipping and confirming a lost FileFinishAck; it comes
 * from --server, else from the receiver's address or the punch answer. runUdpMode drives the whole
 * coroutine to its end on the calling thread.
 */
#include "UdpSendMode.h"

#include "DatagramLink.h"
#include "HeldFiles.h"
#include "OptionValues.h"
#include "PunchSession.h"
#include "SendBatch.h"
#include "SendReport.h"
#include "UdpSender.h"
#include "UdpTarget.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QSysInfo>

#include <QCoro/QCoroTask>

#include <optional>

namespace nv::send {

namespace {

// Exit codes: 0 for success, 1 when the road or any transfer failed, 2 for a bad command line.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxWindow = 16384;
// A datagram must fit one IPv4 UDP payload (65,507 bytes) with its 19-byte chunk header.
constexpr int kMaxChunkSize = 65507 - 19;
// Upper limit of --drop-rate, which readSettings enforces.
constexpr double kMaxDropRate = 0.9;
// Loss simulation receives this same seed on every run.
constexpr quint32 kDropSeed = 20240601;
const QString kLog = QStringLiteral("[norvale-send] ");

// Everything readSettings checked, passed by value into run. openRoad may still fill checkServer
// from the receiver's address or the punch answer.
struct UdpModeSettings
{
    // Set only in --udp mode; when it is empty, punchCloud is used instead.
    std::optional<UdpTarget> target; // --udp
    QString punchCloud;              // --punch
    std::optional<UdpTarget> stun;
    // The port of the check server in --udp mode; it defaults to the --udp port.
    quint16 httpPort = 0;
    QUrl checkServer;                // --server, else from the target or the punch answer
    bool ping = false;
    bool skipExisting = false;
    QString token;
    FileBatch batch;
    UdpSender::Options sender;
    double dropRate = 0;
};

// The receiver binds IPv4, so an IPv4 address is preferred among a name's addresses.
std::optional<QHostAddress> resolve(const QString &host)
{
    // A literal address is used as given, without any lookup.
    const QHostAddress literal(host);
    if (!literal.isNull())
        return literal;
    // fromName blocks until the lookup ends. When a name has only IPv6 addresses the first is
    // used; when it has none the result is empty.
    const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return addresses.isEmpty() ? std::nullopt : std::optional(addresses.first());
}

QString checkTarget(const QCommandLineParser &parser, UdpModeSettings &settings)
{
    // --udp wins when it is given. The other path assumes --punch, which udpModeRequested has
    // already required.
    if (parser.isSet(QStringLiteral("udp"))) {
        settings.target = parseUdpTarget(parser.value(QStringLiteral("udp")));
        if (!settings.target)
            return QStringLiteral("--udp needs HOST:PORT (an IPv6 address in brackets)");
        if (parser.isSet(QStringLiteral("stun")))
            return QStringLiteral("--stun goes with --punch");
        return {};
    }
    settings.punchCloud = parser.value(QStringLiteral("punch"));
    const QUrl cloud(settings.punchCloud, QUrl::StrictMode);
    // Strict parsing plus the host and scheme checks reject a bare host name or another scheme
    // before any network use.
    if (!cloud.isValid() || cloud.host().isEmpty() || (cloud.scheme() != QLatin1String("http") && cloud.scheme() != QLatin1String("https")))
        return QStringLiteral("--punch needs the cloud's http:// or https:// URL");
    if (parser.isSet(QStringLiteral("http-port")))
        return QStringLiteral("--http-port goes with --udp; with --punch the cloud tells the PC's HTTP port");
    if (parser.isSet(QStringLiteral("stun"))) {
        settings.stun = parseUdpTarget(parser.value(QStringLiteral("stun")));
        if (!settings.stun)
            return QStringLiteral("--stun needs HOST:PORT");
    }
    return {};
}

std::optional<UdpModeSettings> readSettings(const QCommandLineParser &parser, QString *error)
{
    UdpModeSettings settings;
    *error = checkTarget(parser, settings);
    if (!error->isEmpty())
        return std::nullopt;
    // With --punch the default passed is 0, since the cloud's answer supplies the PC's HTTP port.
    const std::optional<int> httpPort = intOption(parser, QStringLiteral("http-port"), settings.target ? settings.target->port : 0, 1, 65535);
    const std::optional<int> chunkSize = intOption(parser, QStringLiteral("chunk-size"), kDefaultUdpChunkSize, 1, kMaxChunkSize);
    const std::optional<int> window = intOption(parser, QStringLiteral("window"), settings.sender.window, 1, kMaxWindow);
    bool rateOk = true;
    settings.dropRate = parser.isSet(QStringLiteral("drop-rate")) ? parser.value(QStringLiteral("drop-rate")).toDouble(&rateOk) : 0.0;
    settings.ping = parser.isSet(QStringLiteral("ping"));
    settings.skipExisting = parser.isSet(QStringLiteral("skip-existing"));
    settings.token = parser.value(QStringLiteral("token"));
    settings.batch.device = parser.isSet(QStringLiteral("device")) ? parser.value(QStringLiteral("device")) : QSysInfo::machineHostName();
    if (parser.isSet(QStringLiteral("folder")))
        settings.batch.folder = parser.value(QStringLiteral("folder"));
    settings.batch.files = parser.positionalArguments();
    if (parser.isSet(QStringLiteral("server")))
        settings.checkServer = QUrl(parser.value(QStringLiteral("server")), QUrl::StrictMode);

    // Only the first failing check is reported, in the order of this chain.
    if (!httpPort)
        *error = QStringLiteral("--http-port needs a port from 1 to 65535");
    else if (!chunkSize)
        *error = QStringLiteral("--chunk-size needs 1 to %1 bytes").arg(kMaxChunkSize);
    else if (!window)
        *error = QStringLiteral("--window needs 1 to %1 chunks").arg(kMaxWindow);
    else if (!rateOk || settings.dropRate < 0 || settings.dropRate > kMaxDropRate)
        *error = QStringLiteral("--drop-rate needs a share from 0 to %1").arg(kMaxDropRate);
    else if (parser.isSet(QStringLiteral("server")) && (!settings.checkServer.isValid() || settings.checkServer.host().isEmpty()))
        *error = QStringLiteral("--server needs an http:// or https:// URL");
    else if ((!settings.ping || settings.target == std::nullopt) && settings.token.isEmpty())
        *error = QStringLiteral("--token is required");
    else if (!settings.ping && settings.batch.files.isEmpty())
        *error = QStringLiteral("no FILE given");
    if (!error->isEmpty())
        return std::nullopt;

    // These dereferences are reached only when all three optionals held values, as checked above.
    settings.httpPort = quint16(*httpPort);
    settings.sender.chunkSize = *chunkSize;
    settings.sender.window = *window;
    return settings;
}

// A plain http URL made of the address and port; QUrl brackets an IPv6 host when the URL is
// written out.
QUrl httpServerUrl(const QHostAddress &address, quint16 port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(port);
    return url;
}

QCoro::Task<int> pingOnce(UdpSender &sender, QString target)
{
    auto pinging = sender.ping();
    // The round trip comes back in microseconds and is printed as milliseconds: 1234 µs reads 1.23
    // ms.
    const std::optional<qint64> rttUs = co_await pinging;
    if (!rttUs) {
        printLine(stdout, QStringLiteral("FAILED  no Pong from %1").arg(target));
        co_return kExitFailed;
    }
    printLine(stdout, QStringLiteral("PONG    from %1 in %2 ms").arg(target).arg(*rttUs / 1000.0, 0, 'f', 2));
    co_return 0;
}

// Binds the link and points it at the receiver: the given one, or the PC found through the punch. The HTTP
// server of the same PC, when known, goes into the settings. An error line is printed when it fails.
QCoro::Task<bool> openRoad(DatagramLink &link, QNetworkAccessManager &network, UdpModeSettings &settings)
{
    if (settings.target) {
        const std::optional<QHostAddress> address = resolve(settings.target->host);
        if (!address) {
            printLine(stdout, QStringLiteral("FAILED  cannot resolve %1").arg(settings.target->host));
            co_return false;
        }
        if (!link.open(*address, settings.target->port)) {
            printLine(stderr, kLog + QStringLiteral("cannot open a UDP socket: ") + link.error());
            co_return false;
        }
        // An explicit --server wins; otherwise the check server is the receiver's own address at
        // the HTTP port.
        if (!settings.checkServer.isValid())
            settings.checkServer = httpServerUrl(*address, settings.httpPort);
        co_return true;
    }
    const std::optional<QHostAddress> cloud = resolve(QUrl(settings.punchCloud).host());
    // The socket is bound for the cloud's address before punching; a failed lookup of the cloud
    // also ends here.
    if (!cloud || !link.bindFor(*cloud)) {
        printLine(stderr, kLog + QStringLiteral("cannot open a UDP socket towards the cloud: ") + link.error());
        co_return false;
    }
    PunchSession punch(link, network, settings.punchCloud, settings.token, settings.stun);
    // Notices are printed while the punch runs, each with the log prefix.
    QObject::connect(&punch, &PunchSession::noticed, &punch, [](const QString &line) { printLine(stderr, kLog + line); });
    auto punching = punch.run();
    const PunchSession::Outcome outcome = co_await punching;
    if (!outcome.answer) {
        printLine(stdout, QStringLiteral("FAILED  no UDP road to the PC: ") + outcome.error);
        co_return false;
    }
    // A wanPort of 0 leaves the check server unset unless --server was given, so skipping and the
    // HTTP confirmation are then off.
    if (!settings.checkServer.isValid() && outcome.answer->wanPort != 0)
        settings.checkServer = httpServerUrl(outcome.answer->hostAddress, outcome.answer->wanPort);
    co_return true;
}

QCoro::Task<int> run(UdpModeSettings settings)
{
    // link and network live in this coroutine's frame, so the sender and the checks can use them
    // only while run is in progress.
    DatagramLink link;
    QNetworkAccessManager network;
    auto opening = openRoad(link, network, settings);
    if (!co_await opening)
        co_return kExitFailed;
    // Loss is switched on only after the road is open, so the hole punch's own datagrams are never
    // dropped on purpose.
    if (settings.dropRate > 0)
        link.simulateLoss(settings.dropRate, kDropSeed);
    // The check server goes into the options before the sender is constructed, because the sender
    // takes the options at construction.
    settings.sender.checkServer = settings.checkServer;
    UdpSender sender(link, network, settings.sender);
    QObject::connect(&sender, &UdpSender::progressed, &sender, printTransferProgress);
    if (settings.ping) {
        auto pinging = pingOnce(sender, settings.target ? QStringLiteral("%1:%2").arg(settings.target->host).arg(settings.target->port)
                                                        : QStringLiteral("the punched PC"));
        co_return co_await pinging;
    }
    QSet<qsizetype> held;
    // Without a valid check server, --skip-existing is ignored and every file is sent.
    if (settings.skipExisting && settings.checkServer.isValid()) {
        auto checking = heldFiles(network, settings.checkServer, settings.batch);
        held = co_await checking;
    }
    // The lambda holds the sender by reference, which works because sendBatch is awaited below
    // while the sender is still alive.
    const SendOneFile sendOne = [&sender](QString path, UdpFileInfo info) { return sender.send(std::move(path), std::move(info)); };
    auto sending = sendBatch(settings.batch, settings.token, held, sendOne);
    const int exitCode = co_await sending;
    // The dropped count is shown only when datagrams were actually dropped.
    if (link.droppedCount() > 0)
        printLine(stderr, kLog + QStringLiteral("dropped %1 of %2 datagrams on purpose (--drop-rate)").arg(link.droppedCount()).arg(link.sentCount()));
    co_return exitCode;
}

} // namespace

void addUdpOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("udp"), QStringLiteral("Send over the UDP transfer protocol to this receiver instead of HTTP."), QStringLiteral("HOST:PORT")},
        {QStringLiteral("punch"), QStringLiteral("Send over UDP to the PC of the vault behind NAT: ask this cloud service for a hole punch first."), QStringLiteral("CLOUD_URL")},
        {QStringLiteral("stun"), QStringLiteral("With --punch: learn this socket's public port from this STUN server (default: its local port, as without NAT)."), QStringLiteral("HOST:PORT")},
        {QStringLiteral("ping"), QStringLiteral("With --udp or --punch: only test that the receiver answers (exit 0 when it does)."), },
        {QStringLiteral("http-port"), QStringLiteral("With --udp: the PC's HTTP port, to confirm a file whose last acknowledgement was lost (default: the UDP port)."), QStringLiteral("N")},
        {QStringLiteral("chunk-size"), QStringLiteral("Payload bytes per chunk (default 1200 over UDP, 65536 through the relay)."), QStringLiteral("N")},
        {QStringLiteral("window"), QStringLiteral("Most chunks awaiting acknowledgement at once (default 256)."), QStringLiteral("N")},
        {QStringLiteral("drop-rate"), QStringLiteral("For testing UDP: drop this share (0 to 0.9) of outgoing datagrams, as a lossy path would."), QStringLiteral("P")},
    });
}

bool udpModeRequested(const QCommandLineParser &parser)
{
    // Parse errors, --help and --version leave UDP mode unrequested, so the program's own handling
    // of them runs.
    return parser.errorText().isEmpty() && (parser.isSet(QStringLiteral("udp")) || parser.isSet(QStringLiteral("punch")))
           && !parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("version"));
}

int runUdpMode(const QCommandLineParser &parser)
{
    QString error;
    const std::optional<UdpModeSettings> settings = readSettings(parser, &error);
    // A usage error returns 2 before any socket is opened or any name is looked up.
    if (!settings) {
        printLine(stderr, kLog + error);
        return kExitUsage;
    }
    // waitFor runs an event loop until run's task ends, so this call blocks and then returns that
    // task's exit code.
    return QCoro::waitFor(run(*settings));
}

} // namespace nv::send
