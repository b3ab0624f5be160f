// norvale-send: uploads files to a Norvale sync server the way a phone does.
#include "HttpUploader.h"
#include "UploadHeaders.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSysInfo>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <optional>

namespace {

using nv::send::UploadResult;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct SendOptions
{
    QUrl server;
    QString token;
    QString device;
    std::optional<QString> folder; // per file: its parent folder's name when not given
    QStringList files;
};

void print(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::optional<SendOptions> parseArguments(QCommandLineParser &parser, const QStringList &arguments, QString *error)
{
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Sync server, e.g. http://192.168.1.20:8765."), QStringLiteral("URL"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("Vault token of the server."), QStringLiteral("T"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Device name (default: this computer's host name)."), QStringLiteral("NAME"));
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Folder name (default: each file's parent folder name)."), QStringLiteral("NAME"));
    parser.setApplicationDescription(QStringLiteral("Uploads files to a Norvale sync server, one at a time."));
    parser.addOptions({server, token, device, folder});
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Files to upload."), QStringLiteral("FILE..."));
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version")))
        return std::nullopt;

    SendOptions options;
    options.server = QUrl(parser.value(server), QUrl::StrictMode);
    options.token = parser.value(token);
    options.device = parser.isSet(device) ? parser.value(device) : QSysInfo::machineHostName();
    if (parser.isSet(folder))
        options.folder = parser.value(folder);
    options.files = parser.positionalArguments();

    const QString scheme = options.server.scheme();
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
        const QString status = result.httpStatus > 0 ? QString::number(result.httpStatus) + QLatin1Char(' ') : QString();
        return QStringLiteral("FAILED  %1  %2%3").arg(path, status, result.error);
    }
    const double seconds = std::max<qint64>(result.elapsedMs, 1) / 1000.0;
    const double mbPerSecond = result.bytes / seconds / (1024.0 * 1024.0);
    return QStringLiteral("OK      %1  %2 bytes  %3 MB/s").arg(path).arg(result.bytes).arg(mbPerSecond, 0, 'f', 1);
}

QCoro::Task<int> sendAll(SendOptions options)
{
    QNetworkAccessManager network;
    nv::send::HttpUploader uploader(network, options.server);
    int sent = 0;
    qint64 bytes = 0;
    for (const QString &path : std::as_const(options.files)) {
        nv::send::UploadFileInfo info;
        info.token = options.token;
        info.device = options.device;
        info.folder = options.folder.value_or(nv::send::defaultFolderName(path));
        const UploadResult result = co_await uploader.upload(path, info);
        print(stdout, resultLine(path, result));
        if (result.ok) {
            ++sent;
            bytes += result.bytes;
        }
    }
    const qsizetype failed = options.files.size() - sent;
    print(stdout, QStringLiteral("%1 of %2 files sent, %3 bytes, %4 failed").arg(sent).arg(options.files.size()).arg(bytes).arg(failed));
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
    if (!options) {
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        if (error.isEmpty())
            parser.showHelp(0);
        print(stderr, QStringLiteral("[norvale-send] ") + error);
        print(stderr, parser.helpText());
        return kExitUsage;
    }
    return QCoro::waitFor(sendAll(*options));
}
