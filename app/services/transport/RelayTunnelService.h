#pragma once

#include "ActiveUdpTransfer.h"
#include "TransferFinish.h"
#include "RelayFrameRules.h"
#include "models/CatalogItem.h"
#include "models/TransferEvent.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

class QWebSocket;

namespace nv {

// One file arriving through the relay: the UDP transfer's state and the measured speed.
struct ActiveRelayTransfer
{
    ActiveUdpTransfer file;
    relay::SpeedWindow speed;
};

// The PC's end of the cloud relay, as host: keeps one WebSocket open while the server runs, reconnecting
// after every loss, and receives files over it with the UDP transfer protocol, one message per frame.
class RelayTunnelService : public QObject
{
    Q_OBJECT
public:
    using TransferCallback = std::function<void(const TransferEvent &)>;
    using RecordCallback = ReceivedFileRecorder;

    explicit RelayTunnelService(QObject *parent = nullptr);
    ~RelayTunnelService() override;

    // Starts connecting to the cloud's relay; nothing when the base is not an http(s) URL or the token is empty.
    void start(QString backupPath, QSet<QString> &knownFileKeys, TransferCallback onTransfer, QString vaultToken,
               const QString &cloudBaseUrl);
    // No more reconnects; closes the socket and drops every in-flight transfer with its temporary file.
    void stop();

    void setBackupPath(const QString &backupPath) { m_backupPath = backupPath; }
    void setRecordReceivedFile(RecordCallback record) { m_recordReceivedFile = std::move(record); }
    void setPeriods(std::chrono::milliseconds connectLimit, std::chrono::milliseconds keepAlive,
                    std::chrono::milliseconds reconnectDelay);
    void setCleanupPeriods(std::chrono::milliseconds interval, std::chrono::milliseconds idleLimit);

    bool isConnected() const { return m_isConnected; }
    qsizetype activeTransferCount() const { return qsizetype(m_transfers.size()); }
    static QString tempFolder(const QString &backupRoot);

    // One frame from the tunnel.
    void handleFrame(const QByteArray &frame);

signals:
    void connectedChanged(bool connected);

private:
    void connectTunnel();
    void onConnected();
    void onDisconnected();
    void onSocketError();
    void scheduleReconnect();
    void dropSocket();
    void sendFrame(const QByteArray &frame);
    void handleProtocol(const QByteArray &frame);
    void handleFileStart(QByteArrayView json);
    QString openTransfer(const UdpFileStart &start);
    void handleChunk(const QByteArray &frame);
    QString writeChunk(ActiveUdpTransfer &transfer, quint32 index, QByteArrayView payload);
    QCoro::Task<> finishTransfer(std::unique_ptr<ActiveRelayTransfer> transfer, QByteArray idBytes);
    void failFinish(ActiveUdpTransfer &transfer, const QString &error);
    void removeStaleTransfers();
    void report(const TransferEvent &event) const;
    qint64 nowMs() const { return m_clock.elapsed(); }

    QWebSocket *m_socket = nullptr;
    QUrl m_url;
    QString m_backupPath;
    QString m_vaultToken;
    QSet<QString> *m_knownFileKeys = nullptr;
    TransferCallback m_onTransfer;
    RecordCallback m_recordReceivedFile;
    std::unordered_map<qint64, std::unique_ptr<ActiveRelayTransfer>> m_transfers;
    QSet<qint64> m_finishing;
    QTimer m_connectTimer;
    QTimer m_pingTimer;
    QTimer m_reconnectTimer;
    QTimer m_cleanupTimer;
    std::chrono::milliseconds m_idleLimit{60000};
    QElapsedTimer m_clock;
    bool m_isStopped = false;
    bool m_isConnected = false;
};

} // namespace nv
