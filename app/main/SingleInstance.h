#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace nv {

// One studio window per user and settings location: the first start listens on a local socket that only
// its user may reach; a later start asks it to show its window and then ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Derived from the settings location, so separate HOMEs (tests, sandboxes) never meet.
    static QString defaultKey();

    // True when this process now holds the instance. False when another instance answered the request to
    // show itself; the caller then exits.
    bool claim(int answerTimeoutMs = 2000);
    bool isPrimary() const { return m_server != nullptr; }

signals:
    // A later start asked this instance to show its window.
    void activationRequested();

private:
    bool askRunningToShow(int timeoutMs) const;
    bool listen();
    void onNewConnection();
    void onRequestReadable(QLocalSocket *socket);

    QString m_key;
    QLocalServer *m_server = nullptr;
};

} // namespace nv
