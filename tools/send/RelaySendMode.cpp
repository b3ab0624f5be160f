/*
 * Implements the relay branch of the send tool's command line: registering --relay, deciding when
 * it applies, and running it. readSettings checks every option and builds a RelayModeSettings, or
 * returns the first problem found. runRelayMode blocks on the coroutine run. run joins the relay
 * through a RelaySender, optionally asks the PC which files it already holds, and hands the batch
 * to sendBatch, whose result becomes the exit code.
 */
#include "RelaySendMode.h"

#include "HeldFiles.h"
#include "OptionValues.h"
#include "RelayLink.h"
#include "RelaySender.h"
#include "SendBatch.h"
#include "SendReport.h"
#include "services/transport/CloudUrls.h"

#include <QCommandLineParser>
#include <QNetworkAccessManager>
#include <QSysInfo>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

#include <optional>

namespace nv::send {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
const QString kLog = QStringLiteral("[norvale-send] ");

struct RelayModeSettings
{
    QUrl relayUrl; // ws(s)://.../api/relay?role=client&vaultToken=...
    QString token;
    FileBatch batch;
    RelaySender::Options sender;
    bool skipExisting = false;
};

// The empty optional comes straight from webSocketUrl and is reported as a bad --relay value.
std::optional<QUrl> relayUrlFor(const QString &cloud, const QString &token)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("role"), QStringLiteral("client"));
    query.addQueryItem(QStringLiteral("vaultToken"), token);
    return nv::cloud::webSocketUrl(cloud, QStringLiteral("/api/relay"), query);
}

std::optional<RelayModeSettings> readSettings(const QCommandLineParser &parser, QString *error)
{
    RelayModeSettings settings;
    settings.token = parser.value(QStringLiteral("token"));
    const std::optional<QUrl> url = relayUrlFor(parser.value(QStringLiteral("relay")), settings.token);
    // A value that intOption rejects against these inclusive bounds leaves the optional empty,
    // which is reported below as out of range.
    const std::optional<int> chunkSize = intOption(parser, QStringLiteral("chunk-size"), kRelayChunkSize, 1, kRelayChunkSize);
    const std::optional<int> window = intOption(parser, QStringLiteral("window"), RelaySender::kDefaultWindow, 1, RelaySender::kMaxWindow);
    settings.skipExisting = parser.isSet(QStringLiteral("skip-existing"));
    settings.batch.device = parser.isSet(QStringLiteral("device")) ? parser.value(QStringLiteral("device")) : QSysInfo::machineHostName();
    if (parser.isSet(QStringLiteral("folder")))
        settings.batch.folder = parser.value(QStringLiteral("folder"));
    settings.batch.files = parser.positionalArguments();
    // This is parsed even when --server is absent; serverUsable matters only once that option is
    // set.
    const QUrl server(parser.value(QStringLiteral("server")), QUrl::StrictMode);
    const bool serverUsable = server.isValid() && !server.host().isEmpty()
                              && (server.scheme() == QLatin1String("http") || server.scheme() == QLatin1String("https"));

    // Only the first failing check is reported, in this order. For example, a missing token hides
    // an out-of-range window.
    if (!url)
        *error = QStringLiteral("--relay needs the cloud's http:// or https:// URL");
    else if (settings.token.isEmpty())
        *error = QStringLiteral("--token is required");
    else if (!chunkSize)
        *error = QStringLiteral("--chunk-size needs 1 to %1 bytes through the relay").arg(kRelayChunkSize);
    else if (!window)
        *error = QStringLiteral("--window needs 1 to %1 chunks through the relay").arg(RelaySender::kMaxWindow);
    else if (parser.isSet(QStringLiteral("server")) && !serverUsable)
        *error = QStringLiteral("--server needs an http:// or https:// URL");
    else if (settings.skipExisting && !parser.isSet(QStringLiteral("server")))
        *error = QStringLiteral("--skip-existing through the relay needs --server, the PC's HTTP address");
    else if (parser.isSet(QStringLiteral("drop-rate")) || parser.isSet(QStringLiteral("ping")) || parser.isSet(QStringLiteral("stun"))
             || parser.isSet(QStringLiteral("http-port")))
        *error = QStringLiteral("--drop-rate, --ping, --stun and --http-port are UDP options");
    else if (settings.batch.files.isEmpty())
        *error = QStringLiteral("no FILE given");
    // The caller passes an empty string, so any text here means one of the checks failed.
    if (!error->isEmpty())
        return std::nullopt;

    settings.relayUrl = *url;
    settings.sender.chunkSize = *chunkSize;
    settings.sender.window = *window;
    // Without --server, checkServer stays an empty QUrl. RelaySender treats that as invalid, so it
    // skips the HTTP confirmation.
    if (parser.isSet(QStringLiteral("server")))
        settings.sender.checkServer = server;
    return settings;
}

// The network manager, link and sender live on this coroutine's frame and refer to one another.
// They therefore stay alive until sendBatch's result has been awaited.
QCoro::Task<int> run(RelayModeSettings settings)
{
    QNetworkAccessManager network;
    RelayLink link(settings.relayUrl);
    RelaySender sender(link, network, settings.sender);
    // The sender is the context object, so these connections end with it.
    QObject::connect(&sender, &RelaySender::progressed, &sender, printTransferProgress);
    QObject::connect(&sender, &RelaySender::noticed, &sender, [](const QString &line) { printLine(stderr, kLog + line); });

    // Retries while the cloud refuses, up to kFirstConnectLimitMs.
    auto connecting = sender.connectRelay();
    const QString error = co_await connecting;
    if (!error.isEmpty()) {
        // The token value is removed from the printed URL.
        printLine(stdout, QStringLiteral("FAILED  cannot join the relay at %1: %2").arg(nv::cloud::withoutTokenValue(settings.relayUrl), error));
        co_return kExitFailed;
    }
    // Indices of batch files the PC already holds; the set stays empty without --skip-existing.
    QSet<qsizetype> held;
    if (settings.skipExisting) {
        auto checking = heldFiles(network, settings.sender.checkServer, settings.batch);
        held = co_await checking;
    }
    const SendOneFile sendOne = [&sender](QString path, UdpFileInfo info) { return sender.send(std::move(path), std::move(info)); };
    auto sending = sendBatch(settings.batch, settings.token, held, sendOne);
    co_return co_await sending;
}

} // namespace

void addRelayOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("relay"),
                      QStringLiteral("Send through the relay of this cloud service, as a phone without a direct road to the PC does."),
                      QStringLiteral("CLOUD_URL")});
}

// Relay mode applies only to an error-free parse with --relay, and yields to --help and --version.
bool relayModeRequested(const QCommandLineParser &parser)
{
    return parser.errorText().isEmpty() && parser.isSet(QStringLiteral("relay")) && !parser.isSet(QStringLiteral("help"))
           && !parser.isSet(QStringLiteral("version"));
}

int runRelayMode(const QCommandLineParser &parser)
{
    QString error;
    const std::optional<RelayModeSettings> settings = readSettings(parser, &error);
    if (!settings) {
        printLine(stderr, kLog + error);
        return kExitUsage;
    }
    // waitFor runs an event loop until run completes. The settings are copied into run's by-value
    // parameter.
    return QCoro::waitFor(run(*settings));
}

} // namespace nv::send
