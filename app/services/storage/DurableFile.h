#pragma once

#include <QString>

namespace nv {

// Blocking file-system steps that make a written file survive a crash. Run them on a worker, never on the loop.
// Each returns an empty text on success, else the error.
QString syncFileData(int fileDescriptor);
QString syncFolder(const QString &folderPath);
// Replaces the target atomically (an existing target is swapped, never truncated).
QString replaceFile(const QString &source, const QString &target);

} // namespace nv
