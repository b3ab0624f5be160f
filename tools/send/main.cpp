// norvale-send: uploads files to a Norvale sync server the way a phone does.
#include "HeldFiles.h"
#include "HttpUploader.h"
#include "OptionValues.h"
#include "RelaySendMode.h"
#include "SendReport.h"
#include "UdpSendMode.h"
#include "UploadHeaders.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSysInfo>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <optional>

namespace {

using nv::send::printLine;
using nv::send::UploadResult;

// Exit code 1 means at least one file failed. Exit code 2 means bad usage, including conflicting
// transport modes.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct SendOptions
{
    QUrl server;
    QString token;
    QString device;
    std::optional<QString> folder; // per file: its parent folder's name when not given
    bool skipExisting = false;
    QStringList files;
};

// Returns nullopt in two cases: on an error, with *error set, and for --help or --version, with
// *error untouched. main tells the two apart by that text, so *error must start empty.
std::optional<SendOptions> parseArguments(QCommandLineParser &parser, const QStringList &arguments, QString *error)
{
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Sync server, e.g. http://192.168.1.20:8765 (with --udp, --punch or --relay: the PC's HTTP address for checks)."), QStringLiteral("URL"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("Vault token of the server."), QStringLiteral("T"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Device name (default: this computer's host name)."), QStringLiteral("NAME"));
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Folder name (default: each file's parent folder name)."), QStringLiteral("NAME"));
    const QCommandLineOption skipExisting(QStringLiteral("skip-existing"), QStringLiteral("Ask the server first and send only the files it does not hold."));
    parser.setApplicationDescription(QStringLiteral("Uploads files to a Norvale sync server, one at a time."));
    parser.addOptions({server, token, device, folder, skipExisting});
    nv::send::addUdpOptions(parser);
    nv::send::addRelayOptions(parser);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Files to upload."), QStringLiteral("FILE..."));
    // parse() only reports problems; unlike process(), it neither prints nor exits, so main can
    // still act on the transport options.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version")))
        return std::nullopt;

    SendOptions options;
    // StrictMode makes a malformed URL invalid, so the validity check below rejects it instead of
    // accepting a repaired guess.
    options.server = QUrl(parser.value(server), QUrl::StrictMode);
    options.token = parser.value(token);
    options.device = parser.isSet(device) ? parser.value(device) : QSysInfo::machineHostName();
    if (parser.isSet(folder))
        options.folder = parser.value(folder);
    options.skipExisting = parser.isSet(skipExisting);
    options.files = parser.positionalArguments();

    const QString scheme = options.server.scheme();
    // Only the first failing check sets the message, in the order server, token, files.
    if (!options.server.isValid() || options.server.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        *error = QStringLiteral("--server needs an http:// or https:// URL");
    else if (options.token.isEmpty())
        *error = QStringLiteral("--token is required");
    else if (options.files.isEmpty())
        *error = QStringLiteral("no FILE given");
    return error->isEmpty() ? std::optional(options) : std::nullopt;
}

QString resultLine(const QString &path, const UploadResult &result)
{
    if (!result.ok) {
        // The status prefix appears only when an HTTP response arrived (status above 0). For
        // example, 413 gives "FAILED  path  413 " followed by the error text.
        const QString status = result.httpStatus > 0 ? QString::number(result.httpStatus) + QLatin1Char(' ') : QString();
        return QStringLiteral("FAILED  %1  %2%3").arg(path, status, result.error);
    }
    // Elapsed time is clamped to 1 ms so an instant upload does not divide by zero. For example, 5
    // MiB sent in 2000 ms prints 2.5 MB/s.
    const double seconds = std::max<qint64>(result.elapsedMs, 1) / 1000.0;
    const double mbPerSecond = result.bytes / seconds / (1024.0 * 1024.0);
    return QStringLiteral("OK      %1  %2 bytes  %3 MB/s").arg(path).arg(result.bytes).arg(mbPerSecond, 0, 'f', 1);
}

nv::send::FileBatch batchOf(const SendOptions &options)
{
    return nv::send::FileBatch{options.device, options.folder, options.files};
}

QCoro::Task<int> sendAll(SendOptions options)
{
    // One network manager serves both the held-files query and every upload. It outlives them all
    // because the coroutine holds it until the summary is printed.
    QNetworkAccessManager network;
    QSet<qsizetype> held;
    if (options.skipExisting) {
        auto check = nv::send::heldFiles(network, options.server, batchOf(options));
        // held contains indexes into options.files, not paths, and is tested against the loop
        // index below.
        held = co_await check;
    }
    nv::send::HttpUploader uploader(network, options.server);
    int sent = 0;
    int skipped = 0;
    qint64 bytes = 0;
    // Files are uploaded one at a time. Each upload is awaited before the next starts, and a
    // failure does not stop the rest.
    for (qsizetype i = 0; i < options.files.size(); ++i) {
        const QString &path = options.files[i];
        if (held.contains(i)) {
            printLine(stdout, QStringLiteral("SKIPPED %1  (already on the PC)").arg(path));
            ++skipped;
            continue;
        }
        nv::send::UploadFileInfo info;
        info.token = options.token;
        info.device = options.device;
        info.folder = batchOf(options).folderFor(path);
        auto upload = uploader.upload(path, info);
        const UploadResult result = co_await upload;
        printLine(stdout, resultLine(path, result));
        if (result.ok) {
            ++sent;
            bytes += result.bytes;
        }
    }
    // Failures are derived rather than counted: every file neither sent nor skipped. For example,
    // 5 files with 3 sent and 1 skipped gives 1 failed.
    const qsizetype failed = options.files.size() - sent - skipped;
    printLine(stdout, QStringLiteral("%1 of %2 files sent, %3 skipped, %4 bytes, %5 failed")
                      .arg(sent)
                      .arg(options.files.size())
                      .arg(skipped)
                      .arg(bytes)
                      .arg(failed));
    // Any failed file turns the whole run into exit code 1, even when others were sent.
    co_return failed == 0 ? 0 : kExitFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvale-send"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NV_VERSION_TEXT));

    QCommandLineParser parser;
    QString error;
    const std::optional<SendOptions> options = parseArguments(parser, QCoreApplication::arguments(), &error);
    // This is checked only when parsing succeeded, so an unknown option is reported as such
    // instead of as a mode conflict.
    if (parser.errorText().isEmpty() && nv::send::transportModeCount(parser) > 1) {
        printLine(stderr, QStringLiteral("[norvale-send] --udp, --punch and --relay exclude each other"));
        return kExitUsage;
    }
    // The UDP and relay modes run before options is examined, so the HTTP-mode checks in
    // parseArguments (server scheme, token, files) never stop them.
    if (nv::send::udpModeRequested(parser))
        return nv::send::runUdpMode(parser);
    if (nv::send::relayModeRequested(parser))
        return nv::send::runRelayMode(parser);
    if (!options) {
        // showVersion and showHelp print and then exit the process, so the lines below run only
        // when a real error message exists.
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        if (error.isEmpty())
            parser.showHelp(0);
        printLine(stderr, QStringLiteral("[norvale-send] ") + error);
        printLine(stderr, parser.helpText());
        return kExitUsage;
    }
    // waitFor runs an event loop until sendAll finishes and returns its exit code.
    return QCoro::waitFor(sendAll(*options));
}
