#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace nv::test {

// coturn (turnserver) as a STUN-only server on 127.0.0.1, on a UDP port free when it starts.
class StunServer
{
public:
    StunServer() = default;
    ~StunServer();
    StunServer(const StunServer &) = delete;
    StunServer &operator=(const StunServer &) = delete;

    // The turnserver program, or empty when it is not installed.
    static QString program();

    // Starts it with its pid file and database in the folder and waits until it answers a Binding Request;
    // false (with its output logged) when it does not.
    bool start(const QString &folder, int timeoutMs = 30000);
    void stop();

    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace nv::test
