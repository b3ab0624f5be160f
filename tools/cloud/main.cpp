/*
 * Runs the cloud service. It parses the command line and, when a certificate path is given, loads
 * a PEM certificate and key for TLS. It then starts a CloudServer on the chosen address and port
 * and runs the Qt event loop until SIGINT or SIGTERM quits it. Help exits with 0 and bad arguments
 * with 2. A failed TLS load or listen exits with 1. After a signal, the result of app.exec() is
 * returned.
 */
#include "CloudOptions.h"
#include "CloudServer.h"
#include "TlsHttpServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket pair: the signal handler writes to the second end and the event loop watches the first.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only write() runs inside the handler. The byte's value does not matter; its arrival wakes
    // the notifier.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the server closes its sockets on the way out.
void quitOnSignals(QCoreApplication &app)
{
    // If the pair cannot be made, no handlers are installed and both signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    // quit() runs from the event loop, never from the signal handler, so the server's sockets
    // close as exec() returns.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    const nv::cloud::CloudOptions options = nv::cloud::parseCloudOptions(app.arguments().mid(1));
    if (options.showHelp) {
        out << nv::cloud::cloudUsage();
        return 0;
    }
    if (!options.error.isEmpty()) {
        err << "norvale-cloud: " << options.error << "\n" << nv::cloud::cloudUsage();
        return 2;
    }
    std::optional<QSslConfiguration> tls;
    if (!options.certPath.isEmpty()) {
        QString error;
        tls = nv::cloud::TlsHttpServer::loadPem(options.certPath, options.keyPath, &error);
        if (!tls) {
            err << "norvale-cloud: " << error << "\n";
            return 1;
        }
    }
    nv::cloud::CloudServer server(options.limits, options.dataFolder);
    QString error;
    if (!server.listen(options.listenAddress, options.port, tls, &error)) {
        err << "norvale-cloud: cannot listen on " << options.listenAddress.toString() << " port " << options.port << ": "
            << error << "\n";
        return 1;
    }
    // The port reported by the server after listening is printed, not the requested one.
    out << "norvale-cloud listening on " << options.listenAddress.toString() << " port " << server.port()
        << (tls ? " (TLS)" : "") << "\n";
    out.flush();
    // Handlers are installed only once listening succeeded; a signal that comes earlier takes its
    // default action.
    quitOnSignals(app);
    return app.exec();
}
