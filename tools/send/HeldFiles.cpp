#include "HeldFiles.h"

#include "SendReport.h"
#include "SyncChecker.h"
#include "UploadHeaders.h"

#include <QFileInfo>

namespace nv::send {

namespace {

// The check key of a file is its position in the batch, so equal names in different places stay apart.
QString checkKey(qsizetype index) { return QString::number(index); }

QList<CheckItem> describeFiles(const FileBatch &batch)
{
    QList<CheckItem> items;
    for (qsizetype i = 0; i < batch.files.size(); ++i) {
        const QFileInfo file(batch.files[i]);
        // Size 0 means "any size" to the server, so an empty file is always sent rather than matched by name.
        if (!file.isFile() || file.size() <= 0)
            continue;
        items.append({checkKey(i), batch.device, batch.folderFor(batch.files[i]), file.fileName(), file.size()});
    }
    return items;
}

} // namespace

QString FileBatch::folderFor(const QString &path) const { return folder.value_or(defaultFolderName(path)); }

QCoro::Task<QSet<qsizetype>> heldFiles(QNetworkAccessManager &network, QUrl server, FileBatch batch)
{
    const QList<CheckItem> items = describeFiles(batch);
    if (items.isEmpty())
        co_return {};
    SyncChecker checker(network, server);
    auto check = checker.check(items);
    const SyncCheckResult result = co_await check;
    if (!result.existingKeys) {
        printLine(stderr, QStringLiteral("[norvale-send] Check for files already on the PC failed, sending all: ") + result.error);
        co_return {};
    }
    QSet<qsizetype> held;
    for (qsizetype i = 0; i < batch.files.size(); ++i) {
        if (result.existingKeys->contains(checkKey(i)))
            held.insert(i);
    }
    co_return held;
}

} // namespace nv::send
