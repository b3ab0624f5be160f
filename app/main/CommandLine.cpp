/*
 * Turns the forwarded arguments into CommandLineOptions with QCommandLineParser, then checks
 * ports, the listen address and the STUN endpoint. A problem is stored in options.error instead of
 * stopping the parse, so the caller can print it with the usage text. findViewerFile picks the
 * file to view from the positional arguments, and it takes a replaceable existence test.
 * chooseAppMode maps the headless flag, the file and window availability to a mode.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QHostAddress>

namespace nv {

namespace {

bool defaultIsExistingFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// Accepts 0 through 65535; "8765" gives 8765, while "70000" or "abc" sets the error text and
// returns nullopt.
std::optional<int> parsePort(const QString &text, QString *error)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        *error = QStringLiteral("invalid port: %1").arg(text);
        return std::nullopt;
    }
    return port;
}

// Splits at the last colon, so "host:3478" gives host "host" and port 3478; no colon (-1) and a
// leading colon (0) both fail. A bad port leaves stunHost set with stunPort empty, and
// applyOverrides needs both.
void parseStun(const QString &text, CommandLineOptions *options)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        options->error = QStringLiteral("--stun expects HOST:PORT");
        return;
    }
    options->stunHost = text.left(colon);
    options->stunPort = parsePort(text.mid(colon + 1), &options->error);
}

} // namespace

QString commandLineUsage()
{
    return QStringLiteral(
        "Usage: norvale_desktop [--headless] [--port N] [--backup-dir DIR] [--listen ADDRESS] [--cloud URL]\n"
        "                       [--stun HOST:PORT] [--print-pairing] [--version] [--help] [FILE]\n"
        "  --headless         run the receivers without a window (stops on SIGINT/SIGTERM)\n"
        "  --port N           port to listen on instead of 8765\n"
        "  --backup-dir DIR   choose the backup folder (created and remembered)\n"
        "  --listen ADDRESS   listen on this address only (default: every address)\n"
        "  --cloud URL        cloud service base URL for this run\n"
        "  --stun HOST:PORT   STUN server for this run\n"
        "  --print-pairing    print the pairing payload and its QR code, then exit\n"
        "  --version          print the version and exit\n"
        "  --help             print this text and exit\n"
        "  FILE               open the photo viewer on FILE\n");
}

CommandLineOptions parseCommandLine(const QStringList &arguments)
{
    CommandLineOptions options;
    QCommandLineParser parser;
    // With ParseAsLongOptions, "-headless" is read the same as "--headless".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("N"));
    const QCommandLineOption backupDir(QStringLiteral("backup-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption cloud(QStringLiteral("cloud"), QString(), QStringLiteral("URL"));
    const QCommandLineOption stun(QStringLiteral("stun"), QString(), QStringLiteral("HOST:PORT"));
    const QCommandLineOption printPairing(QStringLiteral("print-pairing"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption help(QStringLiteral("help"));
    parser.addOptions({headless, port, backupDir, listen, cloud, stun, printPairing, version, help});
    // QCommandLineParser treats the first entry as the program name, so a placeholder is put in
    // front of the forwarded arguments.
    if (!parser.parse(QStringList{QStringLiteral("norvale_desktop")} + arguments)) {
        options.error = parser.errorText();
        return options;
    }
    options.headless = parser.isSet(headless);
    options.printPairing = parser.isSet(printPairing);
    options.showVersion = parser.isSet(version);
    options.showHelp = parser.isSet(help);
    // Later checks overwrite options.error, so only the last failing check is reported.
    if (parser.isSet(port))
        options.port = parsePort(parser.value(port), &options.error);
    if (parser.isSet(backupDir))
        options.backupDir = parser.value(backupDir);
    if (parser.isSet(listen)) {
        options.listenAddress = parser.value(listen);
        // QHostAddress is null unless the text is a literal IPv4 or IPv6 address, so host names
        // are rejected.
        if (QHostAddress(*options.listenAddress).isNull())
            options.error = QStringLiteral("invalid listen address: %1").arg(*options.listenAddress);
    }
    if (parser.isSet(cloud))
        options.cloudUrl = parser.value(cloud);
    if (parser.isSet(stun))
        parseStun(parser.value(stun), &options);
    options.positional = parser.positionalArguments();
    return options;
}

std::optional<QString> findViewerFile(const QStringList &arguments, const std::function<bool(const QString &)> &isExistingFile)
{
    // An empty std::function falls back to the real file-system check.
    const auto exists = isExistingFile ? isExistingFile : defaultIsExistingFile;
    // Each argument is taken by value, so removing quotes leaves the caller's list unchanged; "\"
    // a.jpg \"" is tried as "a.jpg".
    for (QString argument : arguments) {
        argument.remove(QLatin1Char('"'));
        argument = argument.trimmed();
        if (!argument.isEmpty() && exists(argument))
            return argument;
    }
    return std::nullopt;
}

// For example, (false, true, false) gives Viewer, which the caller rejects; (false, false, false)
// gives Headless; (false, false, true) gives Studio.
AppMode chooseAppMode(bool headlessRequested, bool hasViewerFile, bool windowAvailable)
{
    if (headlessRequested || (!windowAvailable && !hasViewerFile))
        return AppMode::Headless;
    return hasViewerFile ? AppMode::Viewer : AppMode::Studio;
}

} // namespace nv
