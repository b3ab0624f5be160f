#include "services/server/http/FileSender.h"
#include "support/TestWait.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>
#endif

using namespace nv;
using namespace nv::test;

namespace {

#ifdef Q_OS_LINUX
constexpr bool kKernelSends = true;
#else
constexpr bool kKernelSends = false;
#endif

// Whether the kernel refuses to send this file (a file system without sendfile support).
bool kernelRefuses(const QString &path)
{
#ifndef Q_OS_LINUX
    Q_UNUSED(path);
    return false;
#else
    const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    off_t offset = 0;
    const bool refused = in >= 0 && out >= 0 && ::sendfile(out, in, &offset, 4096) < 0 && errno == EINVAL;
    ::close(in);
    ::close(out);
    return refused;
#endif
}

} // namespace

// The kernel sends files to plain TCP sockets, never past a TLS layer, and a file it cannot send is copied from
// the first byte it refused.
class TestFileSender : public QObject
{
    Q_OBJECT
private:
    QTcpServer m_listener;
    QTemporaryDir m_dir;

    QTcpSocket *accept()
    {
        if (!waitFor([&] { return m_listener.hasPendingConnections(); }))
            return nullptr;
        return m_listener.nextPendingConnection();
    }

private slots:
    void initTestCase() { QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0)); }
    // Qt's write notifier and the sender's must never be on together for one socket.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("Multiple socket notifiers"))); }

    void kernelSendsOnlyToPlainSockets()
    {
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        QVERIFY(plain.waitForConnected(10000));
        std::unique_ptr<QTcpSocket> accepted(accept());
        QVERIFY(accepted);
        QCOMPARE(FileSender::kernelCanSend(accepted.get()), kKernelSends);
        // A TLS socket, even one that has not started encryption yet, has a descriptor the kernel must not write to.
        QSslSocket tls;
        tls.connectToHost(QStringLiteral("127.0.0.1"), m_listener.serverPort());
        QVERIFY(tls.waitForConnected(10000));
        std::unique_ptr<QTcpSocket> other(accept());
        QVERIFY(tls.socketDescriptor() != -1);
        QVERIFY(!FileSender::kernelCanSend(&tls));
    }

    void sendsTheRange_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length"); // -1: to 10 bytes before the end
        QTest::addColumn<bool>("byKernel");
        QTest::newRow("file on disk") << QString() << qint64(1001) << qint64(6 * 1024 * 1024 + 7) << kKernelSends;
        QTest::newRow("file the kernel refuses") << QStringLiteral("/proc/self/limits") << qint64(10) << qint64(-1) << false;
    }
    void sendsTheRange()
    {
        QFETCH(QString, path);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(bool, byKernel);
        QByteArray content;
        if (path.isEmpty()) {
            path = m_dir.filePath(QStringLiteral("range.bin"));
            content.resize(8 * 1024 * 1024);
            for (qsizetype i = 0; i < content.size(); ++i)
                content[i] = char((i * 7) ^ (i >> 11));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        } else {
            if (!kernelRefuses(path))
                QSKIP("this kernel sends proc files");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            content = file.readAll();
            QVERIFY(content.size() > 40);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[HTTP\\] the kernel cannot send .*limits.*copying it instead$")));
        }
        if (length < 0)
            length = content.size() - 10 - offset;

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        QVERIFY(client.waitForConnected(10000));
        // A small receive buffer, so the sender finds the socket full and has to wait for room.
        client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        client.setReadBufferSize(64 * 1024);
        std::unique_ptr<QTcpSocket> accepted(accept());
        QVERIFY(accepted);
        accepted->write("head");
        auto sender = FileSender::open(path, offset, length, accepted.get());
        QVERIFY(sender);
        QCOMPARE(sender->sendsByKernel(), kKernelSends);

        FileSender::Progress progress = FileSender::Progress::Sending;
        const auto pump = [&] {
            if (progress == FileSender::Progress::Sending)
                progress = sender->send();
        };
        connect(accepted.get(), &QTcpSocket::bytesWritten, pump);
        connect(sender.get(), &FileSender::writable, pump);
        pump();
        QByteArray received;
        QVERIFY(waitFor([&] {
            received += client.readAll();
            return received.size() >= length + 4
                   || (progress != FileSender::Progress::Sending && progress != FileSender::Progress::Done);
        }, 60000));
        QCOMPARE(progress, FileSender::Progress::Done);
        QCOMPARE(received.size(), length + 4);
        QVERIFY(received == "head" + content.mid(offset, length));
        QCOMPARE(sender->sendsByKernel(), byKernel);
    }
};

int main(int argc, char **argv)
{
    // The plain Unix event dispatcher warns of two notifiers on at once for one socket and type; GLib's says nothing.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    TestFileSender test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_FileSender.moc"
