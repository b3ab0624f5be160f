#include "FileSender.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTcpSocket>

#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <sys/sendfile.h>
#endif

namespace nv {

namespace {

constexpr qint64 kWriteQueueBytes = 1024 * 1024;
constexpr qint64 kFileChunkBytes = 256 * 1024;

#ifdef Q_OS_LINUX
// Most the kernel sends in one turn of the event loop, so other connections get theirs.
constexpr qint64 kKernelTurnBytes = 8 * 1024 * 1024;

// sendfile has no MSG_NOSIGNAL: with SIGPIPE blocked on this thread, a vanished client is an EPIPE instead of a
// signal that ends the process. A SIGPIPE raised meanwhile is taken off the thread before the mask is restored.
struct SigpipeMask
{
    sigset_t previous;
    bool wasPending;
};

sigset_t sigpipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

SigpipeMask blockSigpipe()
{
    SigpipeMask mask;
    sigset_t pending;
    sigpending(&pending);
    mask.wasPending = sigismember(&pending, SIGPIPE) == 1;
    const sigset_t set = sigpipeSet();
    pthread_sigmask(SIG_BLOCK, &set, &mask.previous);
    return mask;
}

void restoreSigpipe(const SigpipeMask &mask, bool raised)
{
    if (raised && !mask.wasPending) {
        const sigset_t set = sigpipeSet();
        const timespec none{};
        while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &mask.previous, nullptr);
}

struct KernelTurn
{
    qint64 sent = 0;
    int error = 0; // what stopped it early: EAGAIN when the socket is full
    bool fileEnded = false;
};

// Has the kernel send up to count bytes of the file from offset, until the socket is full or an error stops it.
KernelTurn sendfileTurn(int socketFd, int fileFd, qint64 offset, qint64 count)
{
    KernelTurn turn;
    const SigpipeMask mask = blockSigpipe();
    while (turn.sent < count) {
        off_t at = off_t(offset + turn.sent);
        const ssize_t sent = ::sendfile(socketFd, fileFd, &at, size_t(count - turn.sent));
        if (sent > 0) {
            turn.sent += sent;
        } else if (sent == 0) {
            turn.fileEnded = true;
            break;
        } else if (errno != EINTR) {
            turn.error = errno;
            break;
        }
    }
    restoreSigpipe(mask, turn.error == EPIPE);
    return turn;
}
#endif

} // namespace

std::unique_ptr<FileSender> FileSender::open(const QString &path, qint64 offset, qint64 length, QTcpSocket *socket)
{
    std::unique_ptr<FileSender> sender(new FileSender(socket, offset, length));
    sender->m_file.setFileName(path);
    if (!sender->m_file.open(QIODevice::ReadOnly) || !sender->m_file.seek(offset))
        return nullptr;
    if (kernelCanSend(socket)) {
        sender->m_notifier = new QSocketNotifier(QSocketNotifier::Write, sender.get());
        sender->m_notifier->setSocket(socket->socketDescriptor());
        connect(sender->m_notifier, &QSocketNotifier::activated, sender.get(), &FileSender::onWritable);
    }
    return sender;
}

bool FileSender::kernelCanSend(const QTcpSocket *socket)
{
#ifdef Q_OS_LINUX
#if QT_CONFIG(ssl)
    // The kernel would send the file in clear past the TLS layer.
    if (qobject_cast<const QSslSocket *>(socket))
        return false;
#endif
    return socket->socketDescriptor() != -1;
#else
    Q_UNUSED(socket);
    return false;
#endif
}

FileSender::FileSender(QTcpSocket *socket, qint64 offset, qint64 length)
    : m_socket(socket)
    , m_offset(offset)
    , m_remaining(length)
{
}

FileSender::Progress FileSender::send()
{
    if (m_remaining <= 0)
        return Progress::Done;
    if (!m_notifier)
        return copyChunks();
    // What the socket holds (the head) goes first; its bytesWritten brings the next call.
    if (m_socket->bytesToWrite() > 0)
        return Progress::Sending;
    if (!m_kernelStarted) {
        // Qt turns its own write notifier off only after bytesWritten has been handled: start on the next turn of
        // the loop, so the two notifiers of this socket are never on together.
        m_kernelStarted = true;
        QMetaObject::invokeMethod(this, &FileSender::writable, Qt::QueuedConnection);
        return Progress::Sending;
    }
    return sendByKernel();
}

FileSender::Progress FileSender::copyChunks()
{
    while (m_remaining > 0 && m_socket->bytesToWrite() < kWriteQueueBytes) {
        const QByteArray chunk = m_file.read(qMin(kFileChunkBytes, m_remaining));
        if (chunk.isEmpty())
            return Progress::FileEnded;
        m_offset += chunk.size();
        m_remaining -= chunk.size();
        m_socket->write(chunk);
    }
    return m_remaining > 0 ? Progress::Sending : Progress::Done;
}

FileSender::Progress FileSender::sendByKernel()
{
#ifdef Q_OS_LINUX
    const KernelTurn turn = sendfileTurn(int(m_socket->socketDescriptor()), m_file.handle(), m_offset,
                                         qMin(m_remaining, kKernelTurnBytes));
    m_offset += turn.sent;
    m_remaining -= turn.sent;
    if (m_remaining <= 0 || turn.fileEnded) {
        m_notifier->setEnabled(false);
        return turn.fileEnded ? Progress::FileEnded : Progress::Done;
    }
    if (turn.error == 0 || turn.error == EAGAIN || turn.error == EWOULDBLOCK)
        return waitForRoom(); // the socket is full, or this turn is over
    if (turn.error == EPIPE || turn.error == ECONNRESET || turn.error == ENOTCONN) {
        m_notifier->setEnabled(false);
        return Progress::PeerGone;
    }
    return fallBackToCopy(turn.error);
#else
    return copyChunks();
#endif
}

FileSender::Progress FileSender::waitForRoom()
{
    m_notifier->setEnabled(true);
    return Progress::Sending;
}

void FileSender::onWritable()
{
    m_notifier->setEnabled(false);
    emit writable();
}

FileSender::Progress FileSender::fallBackToCopy(int error)
{
    qWarning().noquote() << QStringLiteral("[HTTP] the kernel cannot send %1 (%2), copying it instead")
                                .arg(m_file.fileName(), qt_error_string(error));
    // From here on Qt's own write notifier drives the socket; this one is never enabled again.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    if (!m_file.seek(m_offset))
        return Progress::FileEnded;
    return copyChunks();
}

} // namespace nv
