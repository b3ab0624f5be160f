#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace nv::send {

// The files of a batch, as the PC will file them: each under the device and its folder (given, or the name
// of the file's parent folder).
struct FileBatch
{
    QString device;
    std::optional<QString> folder;
    QStringList files;

    QString folderFor(const QString &path) const;
};

// Asks the PC's /api/sync/check which of the files it already holds; their positions in the batch. Empty
// when it cannot tell (one line on standard error), so that everything is sent.
QCoro::Task<QSet<qsizetype>> heldFiles(QNetworkAccessManager &network, QUrl server, FileBatch batch);

} // namespace nv::send
