/*
 * Helpers that run the built norvale_desktop and other programs as child processes for tests.
 * HeadlessProcess keeps one headless instance with both streams merged into a growing buffer.
 * start, stop, waitForUdpPort and output each append whatever the process wrote since the last
 * read, and the port parsed in start feeds baseUrl. runProgram, stopProcess and pairingToken each
 * act on a single run or QProcess, and countLines counts prefixed lines in captured output.
 */
#include "HeadlessProcess.h"

#include "TestWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>

namespace nv::test {

// NV_BUILD_DIR is a string literal macro joined to the relative path at compile time.
QString buildPath(const QString &relative) { return QStringLiteral(NV_BUILD_DIR "/") + relative; }

HeadlessProcess::HeadlessProcess(const QStringList &environment)
{
    m_process.setEnvironment(environment);
    // Merged channels put log lines from both streams into the one buffer that the regexes search.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

HeadlessProcess::~HeadlessProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HeadlessProcess::start(const QStringList &extraArguments, int timeoutMs)
{
    // Tests never listen beyond the loopback address.
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")};
    arguments += extraArguments;
    m_process.start(buildPath(QStringLiteral("norvale_desktop")), arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    // Each poll matches from the start of the whole buffer, so the first listening line sets the
    // port. The loop also stops when the process ends, and the port check afterwards tells the two
    // outcomes apart.
    static const QRegularExpression listening(QStringLiteral("listening on .* port (\\d+)"));
    const bool ok = waitFor(
        [&] {
            m_output += m_process.readAll();
            const auto match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch())
                m_port = match.captured(1).toInt();
            return m_port > 0 || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!ok || m_port == 0)
        qWarning().noquote() << "norvale_desktop did not start listening:\n" << m_output;
    return m_port > 0;
}

int HeadlessProcess::stop(int signal, int timeoutMs)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    if (!waitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return -1;
    m_output += m_process.readAll();
    // A process ended by a signal reports a crash exit, which maps to -1 just as a timeout does.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int HeadlessProcess::waitForUdpPort(int timeoutMs)
{
    // The optional group matches both the normal and the fallback UDP port line.
    static const QRegularExpression udpListening(QStringLiteral("\\[UdpSyncReceiver\\] Listening on (?:fallback )?UDP port (\\d+)"));
    QRegularExpressionMatch match;
    waitFor(
        [&] {
            match = udpListening.match(output());
            return match.hasMatch();
        },
        timeoutMs);
    if (!match.hasMatch())
        qWarning().noquote() << "norvale_desktop did not start its UDP receiver:\n" << output();
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString HeadlessProcess::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QString HeadlessProcess::output()
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

int runProgram(const QString &program, const QStringList &arguments, const QStringList &environment,
               QByteArray *standardOutput, QByteArray *standardError, int timeoutMs)
{
    QProcess process;
    process.setEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    // Closing stdin lets a program that reads its input see the end instead of waiting for more.
    process.closeWriteChannel();
    QByteArray out, err;
    const bool done = waitFor(
        [&] {
            // Draining both pipes while waiting keeps a talkative program from blocking on a full
            // pipe.
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
            return process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // A last read collects whatever arrived after the final poll.
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    // The captured output is handed back even on a timeout, before the kill.
    if (standardOutput)
        *standardOutput = out;
    if (standardError)
        *standardError = err;
    if (!done) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void stopProcess(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // terminate sends SIGTERM on Unix; kill follows only if the process outlives timeoutMs.
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

int countLines(const QByteArray &text, const QByteArray &prefix)
{
    int count = 0;
    // For example, "ok a\nok b\nerr" with the prefix "ok" counts 2.
    for (const QByteArray &line : text.split('\n'))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

QString pairingToken(const QStringList &environment)
{
    QByteArray out, err;
    const int exitCode = runProgram(buildPath(QStringLiteral("norvale_desktop")), {QStringLiteral("--print-pairing")}, environment, &out, &err);
    // Only stderr is logged, so the stdout that carries the token never reaches the test log.
    if (exitCode != 0) {
        qWarning().noquote() << "norvale_desktop --print-pairing ended with" << exitCode << ":\n" << err;
        return {};
    }
    // Only the first line of stdout is parsed as JSON.
    const QString token =
        QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object().value(QLatin1String("vaultToken")).toString();
    if (token.isEmpty())
        qWarning() << "norvale_desktop --print-pairing printed no vault token";
    return token;
}

} // namespace nv::test
