/*
 * Finishes a received file in two halves. prepareFinish runs on the loop, flushing and checking
 * the temporary file and filling a FinishJob. verifyAndPlace then works from that job alone,
 * checking the digest, syncing and renaming into the backup tree. recordStoredFile registers the
 * stored file, and discardTempFile drops a temporary file that will not be kept.
 */
#include "TransferFinish.h"

#include "models/TransferEvent.h"
#include "services/platform/Sha256Stream.h"
#include "services/storage/DurableFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace nv {

namespace {

// Hex SHA-256 of the file, read in 1 MiB blocks; empty when the file cannot be opened or a read
// fails, which verifyAndPlace reports as unreadable.
QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256Stream hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), n));
    }
    return QString::fromLatin1(hash.hexResult());
}

} // namespace

QString prepareFinish(ActiveUdpTransfer &transfer, const QString &backupPath, FinishJob *job)
{
    const UdpFileStart &start = transfer.start;
    QFile &temp = *transfer.tempFile;
    // Flushing first makes size() count bytes still buffered in QFile, so the completeness check
    // sees the whole file.
    const bool flushed = temp.flush();
    QString error = flushed ? incompleteFileReason(start.fileSize, temp.size()) : temp.errorString();
    if (error.isEmpty() && start.fileName.isEmpty())
        error = QStringLiteral("Invalid file name");
    if (!error.isEmpty())
        return error;
    // The time is set on the temporary file before the rename, so the placed file carries the
    // announced modification time.
    if (start.timestamp) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(*start.timestamp, Qt::UTC);
        if (time.isValid())
            temp.setFileTime(time, QFileDevice::FileModificationTime);   // a refused time is ignored
    }
    // The descriptor stays owned by the open temporary file; the worker can sync it only while
    // tempFile is still open.
    job->fileDescriptor = temp.handle();
    job->tempPath = temp.fileName();
    // E.g. backup /b, device Phone, folder DCIM and file a.jpg give the target
    // /b/Phone/DCIM/a.jpg.
    job->targetFolder = backupPath + QLatin1Char('/') + start.deviceName + QLatin1Char('/') + start.folderName;
    job->targetPath = job->targetFolder + QLatin1Char('/') + start.fileName;
    if (isSha256Hex(start.sha256))
        job->expectedSha256 = start.sha256;
    return {};
}

QString verifyAndPlace(const FinishJob &job)
{
    if (!job.expectedSha256.isEmpty()) {
        const QString actual = fileSha256(job.tempPath);
        if (actual.isEmpty())
            return QStringLiteral("cannot read %1 to check its digest").arg(job.tempPath);
        if (actual.compare(job.expectedSha256, Qt::CaseInsensitive) != 0)
            return QStringLiteral("SHA-256 digest differs from the announced one");
    }
    // Each later step runs only while error is still empty. The data is synced before the rename
    // so the contents are on disk before the new name appears, and the folder sync afterwards
    // persists the rename itself.
    QString error = syncFileData(job.fileDescriptor);
    if (error.isEmpty() && !QDir().mkpath(job.targetFolder))
        error = QStringLiteral("cannot create %1").arg(job.targetFolder);
    if (error.isEmpty())
        error = replaceFile(job.tempPath, job.targetPath);
    if (error.isEmpty())
        error = syncFolder(job.targetFolder);
    return error;
}

CatalogItem catalogItemFor(const UdpFileStart &start, qint64 size)
{
    CatalogItem item;
    item.fileName = start.fileName;
    item.device = start.deviceName;
    item.folder = start.folderName;
    item.sizeBytes = size;
    // Without an announced time, the entry is dated now.
    item.lastModified = start.timestamp.value_or(QDateTime::currentMSecsSinceEpoch());
    item.id = computeMediaId(item.device, item.folder, item.fileName, size);
    item.isVideo = isVideoFileName(item.fileName);
    item.isCustomFolder = false;
    return item;
}

void recordStoredFile(const UdpFileStart &start, const QString &path, qint64 size, QSet<QString> *knownFileKeys,
                      const ReceivedFileRecorder &record)
{
    // Both the digest (when announced) and the bare file name become known keys; a null set and an
    // empty recorder are each skipped.
    if (knownFileKeys) {
        if (!start.sha256.isEmpty())
            knownFileKeys->insert(start.sha256);
        knownFileKeys->insert(start.fileName);
    }
    if (record)
        record(catalogItemFor(start, size), path, start.sha256);
}

QString transferLabelOf(const ActiveUdpTransfer &transfer)
{
    return transferLabel(transfer.start.deviceName, transfer.start.folderName, transfer.start.fileName);
}

void discardTempFile(ActiveUdpTransfer &transfer)
{
    // The null check makes a second call harmless.
    if (!transfer.tempFile)
        return;
    transfer.tempFile->close();
    transfer.tempFile->remove();
    transfer.tempFile.reset();
}

} // namespace nv
