/*
 * Wraps three platform file-system calls used when saving a file durably: flushing a file's data,
 * flushing a folder's entries, and renaming over a target. Each turns the OS error into text and
 * never throws. On Windows, _commit flushes the file and syncFolder does nothing.
 */
#include "DurableFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nv {

QString syncFileData(int fileDescriptor)
{
#ifdef Q_OS_WIN
    return _commit(fileDescriptor) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
#else
    return ::fdatasync(fileDescriptor) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
#endif
}

QString syncFolder(const QString &folderPath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folderPath);
    return {};
#else
    const int fd = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const int result = ::fsync(fd);
    // errno is saved before close, because close may overwrite it.
    const int error = errno;
    ::close(fd);
    return result == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
#endif
}

QString replaceFile(const QString &source, const QString &target)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(source.toStdU16String()), std::filesystem::path(target.toStdU16String()), ec);
    return ec ? QString::fromStdString(ec.message()) : QString();
}

} // namespace nv
