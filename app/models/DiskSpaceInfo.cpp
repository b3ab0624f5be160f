/*
 * Formats byte counts with binary units and builds the disk-space summary for a volume. Windows
 * drive roots are named by their letter; other volumes use their name, or the root path when they
 * have no name. usedPercent gives the used share as a fraction.
 */
#include "DiskSpaceInfo.h"

#include <QRegularExpression>

#include <algorithm>

namespace nv {

namespace {

const QString kDriveWord = QStringLiteral("Ổ ");

// "C:", "C:/" or "C:\" (any case), the form a Windows volume root takes.
QString windowsDriveOfRoot(const QString &rootPath)
{
    // Matches only a bare volume root; "C:\Users" fails, so only roots get a letter.
    static const QRegularExpression driveRoot(QStringLiteral("^([A-Za-z]):[\\\\/]?$"));
    const QRegularExpressionMatch match = driveRoot.match(rootPath);
    return match.hasMatch() ? match.captured(1).toUpper() + QLatin1Char(':') : QString();
}

} // namespace

QString formatBytes(qint64 bytes)
{
    // Zero and negative counts both give "0 B".
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    constexpr int maxSteps = 5;
    double value = static_cast<double>(bytes);
    int step = 0;
    // Divides by 1024 up to five times; 1536 gives "1.5 KB", and anything past PB stays in PB.
    while (value >= 1024.0 && step < maxSteps) {
        value /= 1024.0;
        ++step;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[step]));
}

QString driveLetterOfPath(const QString &path)
{
    // Paths without a drive letter, such as Unix paths, report C.
    if (path.size() < 2 || path.at(1) != QLatin1Char(':'))
        return QStringLiteral("C");
    return path.left(1).toUpper();
}

QString DiskSpaceInfo::freeFormatted() const { return formatBytes(freeBytes); }

QString DiskSpaceInfo::totalFormatted() const { return formatBytes(totalBytes); }

double DiskSpaceInfo::usedPercent() const
{
    if (totalBytes < 1)
        return 0.0;
    const double used = static_cast<double>(totalBytes) - static_cast<double>(freeBytes);
    // A fraction from 0 to 1, not a percentage; clamping keeps it at 0 when free exceeds total.
    return std::clamp(used / static_cast<double>(totalBytes), 0.0, 1.0);
}

DiskSpaceInfo DiskSpaceInfo::forVolume(qint64 totalBytes, qint64 freeBytes, const QString &rootPath,
                                       const QString &volumeName)
{
    const QString drive = windowsDriveOfRoot(rootPath);
    if (!drive.isEmpty())
        return {totalBytes, freeBytes, kDriveWord + drive, drive};
    const QString shown = volumeName.isEmpty() ? rootPath : volumeName;
    return {totalBytes, freeBytes, kDriveWord + shown, rootPath};
}

} // namespace nv
