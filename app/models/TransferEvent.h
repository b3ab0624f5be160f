#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace nv {

enum class TransferStatus { inProgress = 0, completed = 1, skipped = 2, failed = 3 };

// One step of one transfer, as every receiver reports it. Immutable once made.
struct TransferEvent
{
    QString label;                              // "{device} / {folder} / {fileName}"
    qint64 fileSize = 0;
    TransferStatus status = TransferStatus::inProgress;
    std::optional<QString> errorMessage;         // present only on failure
    double progress = 0.0;
    std::optional<double> bytesPerSecond;

    QString fileSizeFormatted() const;
    std::optional<QString> speedFormatted() const;
    // The device name: the first " / " piece of the label, trimmed.
    QString deviceName() const;

    static TransferEvent started(const QString &label);
    static TransferEvent completed(const QString &label, qint64 bytes);
    static TransferEvent failed(const QString &label, const QString &error);
};

QString transferLabel(const QString &device, const QString &folder, const QString &fileName);
// Byte count with one decimal, units B to TB ("0 B" below one byte).
QString formatTransferSize(qint64 bytes);
std::optional<QString> formatSpeed(std::optional<double> bytesPerSecond);

} // namespace nv

Q_DECLARE_METATYPE(nv::TransferEvent)
