#pragma once

#include <QObject>

class QSocketNotifier;

namespace nv {

// Turns SIGINT and SIGTERM into a signal on the event loop (a self-pipe on POSIX), so shutdown runs as
// ordinary application code.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace nv
