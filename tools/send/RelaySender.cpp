/*
 * Drives one file at a time through the relay in three acknowledged phases: announce sends
 * FileStart, sendChunks runs a ChunkSender over the window, and finishTransfer sends FileFinish.
 * send wraps these phases in attempt and loops with a fresh transfer id each time, until a try
 * succeeds, fails outright or uses up kMaxRestarts. onMessage turns acknowledgements for the
 * current id into shared flags and ChunkSender calls, and m_changed wakes whichever phase is
 * waiting. connectionLost also wakes that phase and records the reason. Each phase reconnects
 * through reconnectAfterLoss and answers Done, Failed or StartOver, so send knows whether a new id
 * can help.
 */
#include "RelaySender.h"

#include "ChunkSender.h"
#include "KnownKeyChecker.h"
#include "PreparedFile.h"
#include "RelayLink.h"
#include "services/transport/UdpProtocol.h"

#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace nv::send {

namespace {

using std::chrono::milliseconds;

// The relay never loses a frame in transit; an unanswered chunk was dropped by a peer or waits behind a slow disk.
constexpr qint64 kRelayMinRtoUs = 2'000'000;
constexpr int kConnectRetryMs = 1000;
constexpr int kStartTries = 4;
constexpr int kFirstStartWaitMs = 2000;
constexpr int kMaxStartWaitMs = 8000;
constexpr int kFinishTries = 4;
// Before its FileFinishAck the PC checks the file's digest and makes it durable: allow for a slow disk.
constexpr qint64 kMinFinishWaitMs = 15000;
constexpr qint64 kFinishBytesPerMs = 25 * 1024; // 25 MB/s
constexpr int kProgressIntervalMs = 1000;
constexpr int kWakeUpMs = 1000;

// Returns the larger of 15 s and the size at 25,600 bytes per ms. A 1073741824-byte file gets
// 41943 ms, while a 100,000,000-byte file stays at 15000.
qint64 finishWaitLimitMs(qint64 fileSize) { return std::max(kMinFinishWaitMs, fileSize / kFinishBytesPerMs); }

} // namespace

RelaySender::RelaySender(RelayLink &link, QNetworkAccessManager &network, Options options, QObject *parent)
    : QObject(parent), m_link(link), m_network(network), m_options(std::move(options)), m_rtt(kRelayMinRtoUs)
{
    QObject::connect(&m_link, &RelayLink::messageReceived, this, &RelaySender::onMessage);
    // A loss only records its reason and wakes the waiter; each phase notices it through
    // isConnected on its next check.
    QObject::connect(&m_link, &RelayLink::connectionLost, this, [this](const QString &reason) {
        m_lostReason = reason;
        m_changed.wake();
    });
    m_sinceReceiverHeard.start();
}

RelaySender::~RelaySender() = default;

// The limit is checked only between attempts. With a limit of 15000, a failure at 14200 ms returns
// because 14200 + 1000 ≥ 15000, but a last connectOnce can overrun the limit by up to its own
// limit.
QCoro::Task<QString> RelaySender::connectRelay(int limitMs)
{
    QElapsedTimer trying;
    trying.start();
    for (;;) {
        auto connecting = m_link.connectOnce();
        const QString error = co_await connecting;
        if (error.isEmpty() || trying.elapsed() + kConnectRetryMs >= limitMs)
            co_return error;
        // Refused while the PC is not on the relay (404), or the cloud is not up yet: both pass.
        auto pause = QCoro::sleepFor(milliseconds(kConnectRetryMs));
        co_await pause;
    }
}

QCoro::Task<TransferResult> RelaySender::send(QString filePath, UdpFileInfo info)
{
    // The chunk size must be set before prepareFile, which takes info and returns the completed
    // copy used below.
    info.chunkSize = m_options.chunkSize;
    auto preparing = prepareFile(filePath, info);
    PreparedFile prepared = co_await preparing;
    if (!prepared.error.isEmpty())
        co_return TransferResult::failure(prepared.error);
    QFile &file = *prepared.file;
    info = prepared.info;

    TransferResult result;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // A restart resends every chunk under a new id, so each attempt reads the file from its
        // start.
        if (!file.seek(0)) {
            result.error = file.errorString();
            break;
        }
        info.transferId = newTransferId();
        auto attempting = attempt(file, info, &result);
        const Step step = co_await attempting;
        // Cleared so that onMessage ignores late acknowledgements for this id between attempts.
        m_transferId = 0;
        if (step.outcome == Outcome::Done) {
            result.ok = true;
            break;
        }
        result.error = step.error;
        // Failed ends the file. Each StartOver adds one restart until result.restarts reaches
        // kMaxRestarts.
        if (step.outcome == Outcome::Failed || result.restarts >= kMaxRestarts)
            break;
        ++result.restarts;
        emit noticed(QStringLiteral("%1: starting over under a new transfer id (%2)").arg(info.fileName, step.error));
    }
    if (result.ok)
        result.error.clear();
    // Bytes count only a delivered file; a failed file reports 0 even when chunks went out.
    result.bytes = result.ok ? info.fileSize : 0;
    result.elapsedMs = timer.elapsed();
    co_return result;
}

QCoro::Task<RelaySender::Step> RelaySender::attempt(QFile &file, UdpFileInfo info, TransferResult *result)
{
    m_transferId = info.transferId;
    // The resume check in sendChunks measures from here until the PC first answers this transfer.
    m_sinceReceiverHeard.start();
    if (!m_link.isConnected()) {
        auto reconnecting = reconnectAfterLoss();
        const QString error = co_await reconnecting;
        if (!error.isEmpty())
            co_return Step{Outcome::Failed, error};
    }
    auto announcing = announce(info);
    Step step = co_await announcing;
    if (step.outcome != Outcome::Done)
        co_return step;
    auto sending = sendChunks(file, info, result);
    step = co_await sending;
    if (step.outcome != Outcome::Done)
        co_return step;
    auto finishing = finishTransfer(info, result);
    co_return co_await finishing;
}

QCoro::Task<RelaySender::Step> RelaySender::announce(UdpFileInfo info)
{
    // The frame is encoded once and resent unchanged, so every try repeats the same transfer id.
    const QByteArray frame = nv::udp::encodeFileStart(fileStartJson(info));
    m_startAcked = false;
    int waitMs = kFirstStartWaitMs;
    // The wait ends on the ack or on a loss, whichever comes first. A loss loops back to reconnect
    // and still counts as a try.
    const std::function<bool()> answeredOrLost = [this] { return m_startAcked || !m_link.isConnected(); };
    for (int tries = 0; tries < kStartTries;) {
        if (!m_link.isConnected()) {
            // Nothing of the file was sent yet, so a FileStart on the new connection loses nothing.
            auto reconnecting = reconnectAfterLoss();
            const QString error = co_await reconnecting;
            if (!error.isEmpty())
                co_return Step{Outcome::Failed, error};
        }
        QElapsedTimer roundTrip;
        roundTrip.start();
        m_link.send(frame);
        ++tries;
        auto waiting = m_changed.until(answeredOrLost, milliseconds(waitMs));
        co_await waiting;
        if (m_startAcked) {
            // Only the first try gives a clean sample. A later ack could answer an earlier
            // FileStart, which would understate the round trip.
            if (tries == 1)
                m_rtt.addSample(roundTrip.nsecsElapsed() / 1000);
            co_return Step{};
        }
        if (m_link.isConnected())
            waitMs = std::min(waitMs * 2, kMaxStartWaitMs);
    }
    co_return Step{Outcome::Failed, QStringLiteral("no FileStartAck after %1 tries: wrong vault token, or the PC is not on the relay").arg(kStartTries)};
}

QCoro::Task<RelaySender::Step> RelaySender::sendChunks(QFile &file, UdpFileInfo info, TransferResult *result)
{
    const quint32 total = *chunkCount(info.fileSize, info.chunkSize);
    // The ChunkSender is deleted at the end of this phase. m_chunks is a QPointer, so onMessage
    // and reportProgress see null once it is gone.
    m_chunks = new ChunkSender(m_link, encodeRelayChunk, m_rtt, file, info.transferId, info.chunkSize, total, m_options.window, this);
    std::optional<QString> outcome;
    // The lambda refers to outcome on this coroutine's frame; the delete below ends the connection
    // before that frame goes away.
    QObject::connect(m_chunks, &ChunkSender::finished, this, [this, &outcome](const QString &error) {
        outcome = error;
        m_changed.wake();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer progress;
    // progress lives on this frame, so the reports stop when this phase returns.
    QObject::connect(&progress, &QTimer::timeout, this, [this, &info, &elapsed] { reportProgress(info, elapsed.elapsed()); });
    progress.start(kProgressIntervalMs);

    bool resumed = false;
    QString failure;
    const std::function<bool()> endedOrLost = [this, &outcome] { return outcome.has_value() || !m_link.isConnected(); };
    m_chunks->start();
    // While connected, the loop only re-waits, at most kWakeUpMs at a time, because chunks advance
    // through acknowledgements that onMessage feeds in.
    while (!outcome) {
        if (m_link.isConnected()) {
            auto waiting = m_changed.until(endedOrLost, milliseconds(kWakeUpMs));
            co_await waiting;
            continue;
        }
        // The ChunkSender is paused during the reconnect; resume carries on with the same transfer
        // id and no new FileStart.
        m_chunks->pause();
        emit noticed(QStringLiteral("%1: relay connection lost (%2) at %3 of %4 chunks acknowledged; reconnecting")
                         .arg(info.fileName, m_lostReason).arg(m_chunks->ackedChunks()).arg(total));
        auto reconnecting = reconnectAfterLoss();
        failure = co_await reconnecting;
        if (!failure.isEmpty())
            break;
        // The limit is 50000 ms, kept under the PC's 60 s. For example, a last ack 25 s before the
        // loss plus a 30 s reconnect gives 55 s, so the transfer is given up.
        if (m_sinceReceiverHeard.elapsed() >= kResumeWithinMs) {
            failure = QStringLiteral("back on the relay only after the PC forgets an idle transfer");
            break;
        }
        ++result->resumes;
        resumed = true;
        emit noticed(QStringLiteral("%1: reconnected, resuming transfer at %2 of %3 chunks acknowledged")
                         .arg(info.fileName).arg(m_chunks->ackedChunks()).arg(total));
        m_chunks->resume();
    }
    const ChunkSender::Stats stats = m_chunks->stats();
    result->chunkPhaseUs = stats.elapsedUs;
    result->chunksSent += stats.chunksSent;
    result->retransmissions += stats.retransmissions;
    delete m_chunks;

    if (!failure.isEmpty())
        co_return Step{m_link.isConnected() ? Outcome::StartOver : Outcome::Failed, failure};
    if (outcome->isEmpty())
        co_return Step{};
    // Silence after a resume: the PC no longer holds the transfer (it restarted, or cleaned it up).
    if (resumed)
        co_return Step{Outcome::StartOver, QStringLiteral("the PC no longer knows the transfer: ") + *outcome};
    co_return Step{Outcome::Failed, *outcome};
}

QCoro::Task<RelaySender::Step> RelaySender::finishTransfer(UdpFileInfo info, TransferResult *result)
{
    // The same FileFinish frame is resent on every try.
    const QByteArray frame = nv::udp::encodeFileFinish(info.transferId);
    m_finishAcked = false;
    const qint64 limitMs = finishWaitLimitMs(info.fileSize);
    const std::function<bool()> answeredOrLost = [this] { return m_finishAcked || !m_link.isConnected(); };
    bool droppedOnce = false;
    for (int tries = 0; tries < kFinishTries; ++tries) {
        if (!m_link.isConnected()) {
            emit noticed(QStringLiteral("%1: relay connection lost (%2) while the PC finishes the file; reconnecting").arg(info.fileName, m_lostReason));
            auto reconnecting = reconnectAfterLoss();
            const QString error = co_await reconnecting;
            if (!error.isEmpty())
                co_return Step{Outcome::Failed, error};
            droppedOnce = true;
            ++result->resumes;
        }
        // Ignored by the PC when it already has the FileFinish; needed when that went down with the connection.
        m_link.send(frame);
        auto waiting = m_changed.until(answeredOrLost, milliseconds(limitMs));
        co_await waiting;
        if (m_finishAcked)
            co_return Step{};
        // A loss during the wait leads to a reconnect and a resend, not to any verdict on the
        // file.
        if (!m_link.isConnected())
            continue;
        // The link is up but no ack came, so the PC's HTTP check by SHA-256 can still show that
        // the file was kept.
        if (m_options.checkServer.isValid()) {
            auto checking = knownOverHttp(info.sha256Hex);
            if (co_await checking) {
                result->confirmedByCheck = true;
                co_return Step{};
            }
        }
        // After a drop, the missing ack may have died with the connection, so the file is sent
        // again rather than reported failed.
        if (droppedOnce)
            co_return Step{Outcome::StartOver, QStringLiteral("the FileFinishAck went down with a connection and nothing confirms the file")};
        const QString checked = m_options.checkServer.isValid() ? QStringLiteral(", and /api/check does not know its SHA-256")
                                                                : QString();
        co_return Step{Outcome::Failed, QStringLiteral("no FileFinishAck within %1 s%2: the PC did not keep the file (incomplete, or its digest differed)")
                                            .arg(limitMs / 1000)
                                            .arg(checked)};
    }
    // Reached only when the last try ended with the link lost.
    co_return Step{Outcome::Failed, QStringLiteral("the relay connection kept dropping while the PC finished the file")};
}

QCoro::Task<QString> RelaySender::reconnectAfterLoss()
{
    auto connecting = connectRelay(kReconnectLimitMs);
    const QString error = co_await connecting;
    if (error.isEmpty())
        co_return QString();
    co_return QStringLiteral("relay connection lost and not back within %1 s: %2").arg(kReconnectLimitMs / 1000).arg(error);
}

QCoro::Task<bool> RelaySender::knownOverHttp(QByteArray sha256Hex)
{
    KnownKeyChecker checker(m_network, m_options.checkServer);
    auto asking = checker.isKnown(QString::fromLatin1(sha256Hex));
    const std::optional<bool> known = co_await asking;
    // No answer from the check counts as not known.
    co_return known.value_or(false);
}

void RelaySender::onMessage(const nv::udp::Message &message)
{
    using nv::udp::MessageType;
    // An id of 0 means no transfer is in progress; messages for other ids, such as an earlier
    // attempt's, are dropped.
    if (m_transferId == 0 || message.transferId != m_transferId)
        return;
    switch (message.type) {
    case MessageType::ChunkAck:
        // Only ChunkAck and FileStartAck restart the resume clock that sendChunks checks after a
        // reconnect.
        m_sinceReceiverHeard.start();
        if (m_chunks)
            m_chunks->onChunkAck(message.chunkIndex);
        break;
    case MessageType::FileStartAck:
        m_sinceReceiverHeard.start();
        m_startAcked = true;
        m_changed.wake();
        break;
    case MessageType::FileFinishAck:
        m_finishAcked = true;
        m_changed.wake();
        break;
    default:
        break;
    }
}

void RelaySender::reportProgress(const UdpFileInfo &info, qint64 elapsedMs)
{
    if (!m_chunks)
        return;
    // Capped because the last chunk is usually short. For a 150000-byte file, 3 acked chunks of
    // 65536 would otherwise report 196608 bytes.
    const qint64 acked = std::min<qint64>(qint64(m_chunks->ackedChunks()) * info.chunkSize, info.fileSize);
    // Dividing by at least 1 ms avoids a division by zero on a report that comes at once.
    emit progressed(info.fileName, acked, info.fileSize, acked * 1000.0 / std::max<qint64>(elapsedMs, 1));
}

} // namespace nv::send
