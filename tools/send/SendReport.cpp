/*
 * Formats what the sender prints: result lines go to standard output, while progress and chunk
 * statistics go to standard error with the log prefix. All of it is written through printLine.
 */
#include "SendReport.h"

#include <algorithm>

namespace nv::send {

namespace {
const QString kLog = QStringLiteral("[norvale-send] ");
constexpr double kMiB = 1024.0 * 1024.0;

// Wording for the resume and restart notes: 1 gives "once" and 3 gives "3 times".
QString times(int count)
{
    return count == 1 ? QStringLiteral("once") : QStringLiteral("%1 times").arg(count);
}
} // namespace

void printLine(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    // Flushing after every line makes each result or progress line appear as soon as it is
    // printed, even when the stream is piped.
    std::fflush(stream);
}

QString transferResultLine(const QString &path, const TransferResult &result)
{
    if (!result.ok)
        return QStringLiteral("FAILED  %1  %2").arg(path, result.error);
    // The elapsed time is raised to at least 1 ms so an instant transfer does not divide by zero;
    // 10 MiB in 2000 ms reads 5.0 MB/s.
    const double seconds = std::max<qint64>(result.elapsedMs, 1) / 1000.0;
    QString line = QStringLiteral("OK      %1  %2 bytes  %3 MB/s").arg(path).arg(result.bytes).arg(result.bytes / seconds / kMiB, 0, 'f', 1);
    if (result.resumes > 0)
        line += QStringLiteral("  (resumed %1 after the connection dropped)").arg(times(result.resumes));
    if (result.restarts > 0)
        line += QStringLiteral("  (started over %1)").arg(times(result.restarts));
    if (result.confirmedByCheck)
        line += QStringLiteral("  (confirmed through /api/check)");
    return line;
}

void printTransferProgress(const QString &fileName, qint64 acked, qint64 size, double bytesPerSecond)
{
    // A file of size 0 counts as fully acknowledged, at 100%.
    const double percent = size > 0 ? 100.0 * acked / size : 100.0;
    printLine(stderr, kLog + QStringLiteral("%1  %2%  %3 MB/s").arg(fileName).arg(percent, 0, 'f', 1).arg(bytesPerSecond / kMiB, 0, 'f', 1));
}

void printChunkStats(const QString &path, const TransferResult &result)
{
    if (result.chunksSent == 0)
        return;
    const double seconds = std::max<qint64>(result.chunkPhaseUs, 1) / 1e6;
    // The message rate counts resent chunks too: 1000 chunks plus 50 resent in 0.5 s give 2100
    // messages/s. MB/s counts only the file's own bytes.
    printLine(stderr, kLog + QStringLiteral("%1: %2 chunks in %3 s (%4 messages/s, %5 MB/s), %6 sent again")
                                 .arg(path)
                                 .arg(result.chunksSent)
                                 .arg(seconds, 0, 'f', 3)
                                 .arg((result.chunksSent + result.retransmissions) / seconds, 0, 'f', 0)
                                 .arg(result.bytes / seconds / kMiB, 0, 'f', 1)
                                 .arg(result.retransmissions));
}

} // namespace nv::send
