#pragma once

#include "ActiveUdpTransfer.h"
#include "models/CatalogItem.h"

#include <QSet>
#include <QString>

#include <functional>

namespace nv {

// Everything a worker needs to check a finished temporary file and move it into place.
struct FinishJob
{
    int fileDescriptor = -1;
    QString tempPath;
    QString targetFolder;
    QString targetPath;
    QString expectedSha256;   // empty: nothing to compare
};

// On the loop, once FileFinish arrived: flushes the temporary file, checks it is whole and named, applies
// the announced time and fills *job for the worker. "" when the file may go on, else why it may not.
QString prepareFinish(ActiveUdpTransfer &transfer, const QString &backupPath, FinishJob *job);

// Blocking, for a worker: digest check, fdatasync, atomic rename over the target, folder sync.
// "" on success, else the error.
QString verifyAndPlace(const FinishJob &job);

// The catalog entry of a file stored from its FileStart.
CatalogItem catalogItemFor(const UdpFileStart &start, qint64 size);

// Hands a stored file's catalog entry, path and announced digest to the server.
using ReceivedFileRecorder = std::function<void(const CatalogItem &, const QString &path, const QString &sha256)>;

// After a file landed: its digest and name join the known keys, and the recorder gets its catalog entry.
void recordStoredFile(const UdpFileStart &start, const QString &path, qint64 size, QSet<QString> *knownFileKeys,
                      const ReceivedFileRecorder &record);

// "device / folder / file" as transfer events name it.
QString transferLabelOf(const ActiveUdpTransfer &transfer);

// Closes and deletes the temporary file; a leftover would only be a temporary file, so errors are ignored.
void discardTempFile(ActiveUdpTransfer &transfer);

} // namespace nv
