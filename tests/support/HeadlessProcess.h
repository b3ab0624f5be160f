#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace nv::test {

QString buildPath(const QString &relative);

// The real norvale_desktop started with --headless inside a sandbox environment. Collects everything the
// program logs and knows the HTTP port once the server says it listens.
class HeadlessProcess
{
public:
    explicit HeadlessProcess(const QStringList &environment);
    ~HeadlessProcess();

    // Starts the program and waits until it listens; false (with the output logged) when it does not.
    bool start(const QStringList &extraArguments, int timeoutMs = 30000);
    // Sends the signal and waits for the process to end; returns its exit code, or -1 when it did not end.
    int stop(int signal, int timeoutMs = 20000);

    // Waits until the program says its UDP receiver listens; the UDP port, or 0 when it did not.
    int waitForUdpPort(int timeoutMs = 30000);

    int port() const { return m_port; }
    QString baseUrl() const;
    QString output();
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

// Runs a program to its end; returns the exit code (-1 when it could not start or timed out).
int runProgram(const QString &program, const QStringList &arguments, const QStringList &environment,
               QByteArray *standardOutput = nullptr, QByteArray *standardError = nullptr, int timeoutMs = 60000);

// Ends a process with SIGTERM, and kills it when it does not end in time.
void stopProcess(QProcess &process, int timeoutMs = 10000);

// How many lines of a program's output begin with the prefix.
int countLines(const QByteArray &text, const QByteArray &prefix);

// The vault token of the pairing payload norvale_desktop --print-pairing prints in this environment; empty
// (the reason logged, never the output) when the run fails or the payload has none.
QString pairingToken(const QStringList &environment);

} // namespace nv::test
