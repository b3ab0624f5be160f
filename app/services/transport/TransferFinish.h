#pragma once

#include <QString>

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

// Blocking, for a worker: digest check, fdatasync, atomic rename over the target, folder sync.
// "" on success, else the error.
QString verifyAndPlace(const FinishJob &job);

} // namespace nv
