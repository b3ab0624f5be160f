#pragma once

#include "ActiveUdpTransfer.h"
#include "TransferFinish.h"
#include "StunMessage.h"
#include "models/CatalogItem.h"
#include "models/TransferEvent.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QHostInfo;
class QUdpSocket;

namespace nv {

// Receives files over the binary UDP protocol on one socket, which also carries STUN answers and punch probes.
// A file is stored in the backup layout only when it is whole, and made durable before it is acknowledged.
class UdpSyncReceiver : public QObject
{
    Q_OBJECT
public:
    using TransferCallback = std::function<void(const TransferEvent &)>;
    using RecordCallback = ReceivedFileRecorder;
    static constexpr int kDefaultPublicPort = 8765;

    explicit UdpSyncReceiver(QObject *parent = nullptr);
    ~UdpSyncReceiver() override;

    // Binds at the port, else at a free port; false (reason in lastError()) when even that fails.
    // knownFileKeys is the server's set and must outlive the receiver's running.
    bool start(QString backupPath, QSet<QString> &knownFileKeys, std::function<void()> onPublicAddressChanged,
               TransferCallback onTransfer, int port, QString vaultToken);
    // Drops every in-flight transfer with its temporary file and closes the socket.
    void stop();

    // Where later transfers store their files.
    void setBackupPath(const QString &backupPath) { m_backupPath = backupPath; }
    // Bind this address instead of the IPv4 any-address (a null address means the any-address).
    void setListenAddress(const QHostAddress &address) { m_listenAddress = address; }
    // Puts a stored file into the server's catalog.
    void setRecordReceivedFile(RecordCallback record) { m_recordReceivedFile = std::move(record); }
    void setCleanupPeriods(std::chrono::milliseconds interval, std::chrono::milliseconds idleLimit);
    // The STUN server asked once per start; an empty host asks none.
    void setStunServer(const QString &host, int port);
    void setStunTimeout(std::chrono::milliseconds timeout) { m_stunTimer.setInterval(timeout); }

    // Asks the STUN server which address the outside sees for the socket; stunFinished tells the outcome.
    void refreshStunAddress();
    // A burst of punch probes to a phone's public IPv4 address, three to each port of its set.
    void sendPunchProbes(const QString &ip, int port);

    int publicUdpPort() const { return m_publicUdpPort; }
    quint16 boundPort() const;
    bool isListening() const;
    QString lastError() const { return m_lastError; }
    qsizetype activeTransferCount() const { return qsizetype(m_transfers.size()); }

    static QString tempFolder(const QString &backupRoot);
    static QString tempFileName(qint64 transferId, const QString &fileName);

    // The single entry point for everything that arrives on the socket.
    void handleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort);

signals:
    // The end of one discovery: the mapped address, or nothing after an error or the time limit.
    void stunFinished(std::optional<nv::UdpStunResult> result);

private:
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
    void useSocket(QUdpSocket *socket);
    bool bindSocket(int port);
    void drainSocket();
    bool handleStunAnswer(QByteArrayView datagram);
    void sendStunRequest(const QHostInfo &lookup, quint64 generation);
    void finishStun(std::optional<UdpStunResult> result);
    bool handlePunchProbe(const QHostAddress &sender, quint16 senderPort);
    void handleProtocol(QByteArrayView datagram, const QHostAddress &sender, quint16 senderPort);
    void handleFileStart(QByteArrayView json, const QHostAddress &sender, quint16 senderPort);
    QString openTransfer(const UdpFileStart &start);
    void handleChunk(qint64 transferId, QByteArrayView idBytes, QByteArrayView indexBytes, quint32 index,
                     QByteArrayView payload, const QHostAddress &sender, quint16 senderPort);
    QString writeChunk(ActiveUdpTransfer &transfer, quint32 index, QByteArrayView payload);
    QCoro::Task<> finishTransfer(std::unique_ptr<ActiveUdpTransfer> transfer, QByteArray idBytes, QHostAddress sender,
                                 quint16 senderPort);
    void failFinish(ActiveUdpTransfer &transfer, const QString &error);
    void removeStaleTransfers();
    void report(const TransferEvent &event) const;
    void send(const QByteArray &datagram, const QHostAddress &to, quint16 port);
    qint64 nowMs() const { return m_clock.elapsed(); }

    QUdpSocket *m_socket = nullptr;
    QByteArray m_readBuffer = QByteArray(65536, Qt::Uninitialized);
    QHostAddress m_listenAddress;
    QString m_backupPath;
    QString m_vaultToken;
    QSet<QString> *m_knownFileKeys = nullptr;
    std::function<void()> m_onPublicAddressChanged;
    TransferCallback m_onTransfer;
    RecordCallback m_recordReceivedFile;
    std::unordered_map<qint64, std::unique_ptr<ActiveUdpTransfer>> m_transfers;
    QSet<qint64> m_finishing;   // ids whose temporary file a finish is still moving into place
    QTimer m_cleanupTimer;
    std::chrono::milliseconds m_idleLimit{60000};
    QElapsedTimer m_clock;
    int m_publicUdpPort = kDefaultPublicPort;
    QString m_stunHost;
    int m_stunPort = 19302;
    QTimer m_stunTimer;             // runs while a discovery waits for its answer
    bool m_stunPending = false;
    quint64 m_stunGeneration = 0;   // a lookup that returns after stop or a newer discovery is dropped
    QString m_lastError;
};

} // namespace nv
