/*
 * Formats sizes and speeds for transfer events and builds the event that each state of a transfer
 * reports.
 */
#include "TransferEvent.h"

#include <cmath>

namespace nv {

QString formatTransferSize(qint64 bytes)
{
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int step = 0;
    // Divides until the value is below 1024 or the unit is TB, so 1536 prints "1.5 KB" and 2^50
    // bytes prints "1024.0 TB".
    while (value >= 1024.0 && step < 4) {
        value /= 1024.0;
        ++step;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[step]));
}

std::optional<QString> formatSpeed(std::optional<double> bytesPerSecond)
{
    // Missing, NaN, zero and negative speeds give no text.
    if (!bytesPerSecond || std::isnan(*bytesPerSecond) || !(*bytesPerSecond > 0))
        return std::nullopt;
    const double v = *bytesPerSecond;
    // There is no GB/s: below 1024 prints whole bytes (512.6 gives "513 B/s"), from 1 MiB up
    // prints MB/s (1572864 gives "1.5 MB/s"), and KB/s covers the range between.
    if (v < 1024.0)
        return QStringLiteral("%1 B/s").arg(std::llround(v));
    if (v >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MB/s").arg(v / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 KB/s").arg(v / 1024.0, 0, 'f', 1);
}

QString transferLabel(const QString &device, const QString &folder, const QString &fileName)
{
    return device + QStringLiteral(" / ") + folder + QStringLiteral(" / ") + fileName;
}

QString TransferEvent::fileSizeFormatted() const { return formatTransferSize(fileSize); }

std::optional<QString> TransferEvent::speedFormatted() const { return formatSpeed(bytesPerSecond); }

QString TransferEvent::deviceName() const { return label.section(QStringLiteral(" / "), 0, 0).trimmed(); }

// The braces follow the field order: label, size, status, error, progress, speed. completed sets
// progress to 1.0, and only failed carries an error.
TransferEvent TransferEvent::started(const QString &label) { return {label, 0, TransferStatus::inProgress, {}, 0.0, {}}; }

TransferEvent TransferEvent::completed(const QString &label, qint64 bytes)
{
    return {label, bytes, TransferStatus::completed, {}, 1.0, {}};
}

TransferEvent TransferEvent::failed(const QString &label, const QString &error)
{
    return {label, 0, TransferStatus::failed, error, 0.0, {}};
}

} // namespace nv
