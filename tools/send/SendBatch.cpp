/*
 * Sends a batch's files in order, one awaited transfer at a time, through the caller's sendOne,
 * skipping the positions listed in held. It prints a result line and chunk statistics for each
 * file, then a closing summary whose failure count decides the exit code.
 */
#include "SendBatch.h"

#include "SendReport.h"

namespace nv::send {

QCoro::Task<int> sendBatch(FileBatch batch, QString token, QSet<qsizetype> held, SendOneFile sendOne)
{
    int sent = 0;
    int skipped = 0;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < batch.files.size(); ++i) {
        const QString &path = batch.files[i];
        // held holds positions in batch.files, not paths, so the same path given twice can be
        // skipped at one position and sent at another.
        if (held.contains(i)) {
            printLine(stdout, QStringLiteral("SKIPPED %1  (already on the PC)").arg(path));
            ++skipped;
            continue;
        }
        UdpFileInfo info;
        info.token = token;
        info.device = batch.device;
        info.folder = batch.folderFor(path);
        auto sending = sendOne(path, info);
        const TransferResult result = co_await sending;
        printLine(stdout, transferResultLine(path, result));
        printChunkStats(path, result);
        if (result.ok) {
            ++sent;
            bytes += result.bytes;
        }
    }
    // Whatever was neither sent nor skipped failed: 5 files with 1 held and 3 sent leave 1 failed,
    // which gives exit code 1.
    const qsizetype failed = batch.files.size() - sent - skipped;
    printLine(stdout, QStringLiteral("%1 of %2 files sent, %3 skipped, %4 bytes, %5 failed")
                          .arg(sent)
                          .arg(batch.files.size())
                          .arg(skipped)
                          .arg(bytes)
                          .arg(failed));
    co_return failed == 0 ? 0 : 1;
}

} // namespace nv::send
