#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace nv::test {

// The real norvale-cloud listening on 127.0.0.1; it can be killed and started again on the same port.
class CloudProcess
{
public:
    CloudProcess() = default;
    ~CloudProcess();
    CloudProcess(const CloudProcess &) = delete;
    CloudProcess &operator=(const CloudProcess &) = delete;

    // Starts it on the port (0: one the system picks) and waits until it listens; false (with its output
    // logged) when it does not.
    bool start(int port = 0, int timeoutMs = 30000);
    // As a crash or a lost machine would end it: without closing its connections first.
    void kill();
    // Asks it to end, as a service manager would.
    void stop();

    int port() const { return m_port; }
    QString url() const;
    QByteArray output();

private:
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

} // namespace nv::test
