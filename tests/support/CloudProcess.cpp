/*
 * Runs the norvale-cloud server from the build directory on the loopback address for tests, and
 * learns its real port from the log line it prints, which is how a requested port of 0 becomes
 * usable. start resets the captured output and the port, so one object can be started again after
 * kill or stop.
 */
#include "CloudProcess.h"

#include "HeadlessProcess.h"
#include "TestWait.h"

#include <QDebug>
#include <QRegularExpression>

namespace nv::test {

CloudProcess::~CloudProcess() { kill(); }

bool CloudProcess::start(int port, int timeoutMs)
{
    m_output.clear();
    m_port = 0;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(buildPath(QStringLiteral("norvale-cloud")),
                    {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)});
    // The port comes from the log rather than the argument, since 0 asks the system to pick one.
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1 port (\\d+)"));
    QRegularExpressionMatch match;
    waitFor(
        [&] {
            m_output += m_process.readAll();
            match = listening.match(QString::fromUtf8(m_output));
            return match.hasMatch() || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // A server that printed the line and then ended still counts as a failed start.
    if (!match.hasMatch() || m_process.state() == QProcess::NotRunning) {
        qWarning().noquote() << "norvale-cloud did not start:" << m_output;
        return false;
    }
    m_port = match.captured(1).toInt();
    return true;
}

void CloudProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

void CloudProcess::stop() { stopProcess(m_process); }

QString CloudProcess::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QByteArray CloudProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}

} // namespace nv::test
