/*
 * Keeps one primary process per key using a local socket. claim first asks any running instance to
 * show itself, and it listens only when no instance answers exactly "ok\n". The primary accepts
 * connections, reads one "show\n" line from each client, answers it and emits activationRequested.
 * m_server is set only after a successful listen, and both isPrimary and claim's early return
 * depend on it.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[Main] ");
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShowAnswer = QByteArrayLiteral("ok\n");
} // namespace

SingleInstance::SingleInstance(QString key, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
{
}

SingleInstance::~SingleInstance() = default;

// The name is "norvale-desktop-" plus the first 16 hex digits of SHA-256 over the config location
// and the user name, so each user and settings location gets its own key.
QString SingleInstance::defaultKey()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // USER when set, otherwise USERNAME.
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    const QByteArray hash = QCryptographicHash::hash((location + QLatin1Char('|') + user).toUtf8(), QCryptographicHash::Sha256);
    const QString name = QStringLiteral("norvale-desktop-") + QString::fromLatin1(hash.toHex().left(16));
    // The per-user runtime folder (mode 0700) when there is one; else the name goes to the temporary folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QLatin1Char('/') + name;
    return name;
}

bool SingleInstance::claim(int answerTimeoutMs)
{
    // A repeat call after a successful claim returns true without touching any socket.
    if (m_server)
        return true;
    if (askRunningToShow(answerTimeoutMs))
        return false;
    if (listen())
        return true;
    // Someone may have started listening between our question and our listen; ask once more, then treat
    // the socket as left over from a crashed run.
    if (askRunningToShow(answerTimeoutMs))
        return false;
    // Removes a left-over socket file of that name, so the next listen can bind.
    QLocalServer::removeServer(m_key);
    if (listen())
        return true;
    qWarning().noquote() << kLog + QStringLiteral("Single-instance socket unavailable; running without it");
    // Still returns true, so the process runs on without the socket and isPrimary reports false.
    return true;
}

bool SingleInstance::askRunningToShow(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    // Reads until a newline arrives or a wait times out; any bytes beyond "ok\n" make the
    // comparison fail.
    while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer == kShowAnswer;
}

bool SingleInstance::listen()
{
    auto *server = new QLocalServer(this);
    // UserAccessOption limits the socket to the same user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_key)) {
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_server = server;
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Each client socket deletes itself once the peer disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequestReadable(socket); });
    }
}

void SingleInstance::onRequestReadable(QLocalSocket *socket)
{
    // Requests are one short line; anything longer is not ours.
    if (socket->bytesAvailable() > 64) {
        socket->abort();
        return;
    }
    // A partial line waits for the next readyRead.
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine();
    // Any line other than exactly "show\n" closes the connection without an answer.
    if (line != kShowRequest) {
        socket->disconnectFromServer();
        return;
    }
    socket->write(kShowAnswer);
    socket->flush();
    emit activationRequested();
}

} // namespace nv
