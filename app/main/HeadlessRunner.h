#pragma once

#include "CommandLine.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace nv {

class SyncServer;
class TerminationSignals;
struct TransferEvent;

// Runs the receivers without a window: stored settings, the sync server, logging, and a clean stop on
// SIGINT/SIGTERM (exit code 0) or a failed start (exit code 1).
class HeadlessRunner : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessRunner(const CommandLineOptions &options, QObject *parent = nullptr);
    ~HeadlessRunner() override;

    void start();

private:
    QCoro::Task<> run();
    QCoro::Task<> shutdown(int signalNumber);
    static void logTransfer(const TransferEvent &event);

    CommandLineOptions m_options;
    SyncServer *m_server = nullptr;
    TerminationSignals *m_signals = nullptr;
    bool m_stopping = false;
};

} // namespace nv
