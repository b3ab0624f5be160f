#pragma once

#include <QFile>
#include <QObject>

#include <memory>

class QSocketNotifier;
class QTcpSocket;

namespace nv {

// Sends a file range to a client socket as the socket drains. On Linux, over a plain TCP socket, the kernel copies
// the range from the page cache to the socket (sendfile); over TLS, elsewhere, or for a file the kernel cannot
// send, the range is read in chunks and written through the socket.
class FileSender : public QObject
{
    Q_OBJECT
public:
    enum class Progress {
        Sending,   // more to send: call send() again on the socket's bytesWritten or on writable()
        Done,      // all of the range is sent or queued in the socket
        FileEnded, // the file ended before the range did
        PeerGone,  // the client closed or reset the connection
    };

    // Null when the file cannot be opened or positioned at offset.
    static std::unique_ptr<FileSender> open(const QString &path, qint64 offset, qint64 length, QTcpSocket *socket);
    // Whether the kernel may write the file to this socket itself: Linux, and no TLS layer in between.
    static bool kernelCanSend(const QTcpSocket *socket);

    // Sends what the socket takes now.
    Progress send();
    bool sendsByKernel() const { return m_notifier != nullptr; }

signals:
    // Waiting for room in the socket is over; send() goes on.
    void writable();

private:
    FileSender(QTcpSocket *socket, qint64 offset, qint64 length);
    Progress copyChunks();
    Progress sendByKernel();
    Progress waitForRoom();
    Progress fallBackToCopy(int error);
    void onWritable();

    QTcpSocket *m_socket;
    QFile m_file;
    qint64 m_offset;    // next byte of the file to send
    qint64 m_remaining;
    QSocketNotifier *m_notifier = nullptr; // only while the kernel sends
    bool m_kernelStarted = false;
};

} // namespace nv
