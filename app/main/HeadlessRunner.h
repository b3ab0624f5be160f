#pragma once

#include "CommandLine.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace nv {

class DesktopSyncProvider;
class TerminationSignals;
struct TransferEvent;

// Runs the receivers without a window: the sync state model with the stored settings, logging, and a clean
// stop on SIGINT/SIGTERM (exit code 0) or a failed start (exit code 1).
class HeadlessRunner : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessRunner(const CommandLineOptions &options, QObject *parent = nullptr);
    ~HeadlessRunner() override;

    void start();

private:
    bool applyBackupDirectory();
    void onInitialized();
    QCoro::Task<> shutdown(int signalNumber);
    static void logReceived(const TransferEvent &event);

    CommandLineOptions m_options;
    DesktopSyncProvider *m_model = nullptr;
    TerminationSignals *m_signals = nullptr;
    bool m_stopping = false;
};

} // namespace nv
