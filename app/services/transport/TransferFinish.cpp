#include "TransferFinish.h"

#include "services/platform/Sha256Stream.h"
#include "services/storage/DurableFile.h"

#include <QDir>
#include <QFile>

namespace nv {

namespace {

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

QString verifyAndPlace(const FinishJob &job)
{
    if (!job.expectedSha256.isEmpty()) {
        const QString actual = fileSha256(job.tempPath);
        if (actual.isEmpty())
            return QStringLiteral("cannot read %1 to check its digest").arg(job.tempPath);
        if (actual.compare(job.expectedSha256, Qt::CaseInsensitive) != 0)
            return QStringLiteral("SHA-256 digest differs from the announced one");
    }
    QString error = syncFileData(job.fileDescriptor);
    if (error.isEmpty() && !QDir().mkpath(job.targetFolder))
        error = QStringLiteral("cannot create %1").arg(job.targetFolder);
    if (error.isEmpty())
        error = replaceFile(job.tempPath, job.targetPath);
    if (error.isEmpty())
        error = syncFolder(job.targetFolder);
    return error;
}

} // namespace nv
