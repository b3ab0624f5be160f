/*
 * Holds the rules the UDP receiver applies to what a sender announces: parsing a FileStart's JSON
 * with defaults and sanitised names, turning a chunk index into a checked file offset, scaling
 * progress, and checking the final length. None of these functions touch files or sockets.
 */
#include "UdpTransferRules.h"

#include "models/JsonValues.h"
#include "services/storage/NameRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace nv {

namespace {

const QString kDefaultDevice = QStringLiteral("Android Phone");
const QString kDefaultFolder = QStringLiteral("Camera");

// A missing key and a JSON null both count as absent.
bool isPresent(const QJsonValue &value) { return !value.isUndefined() && !value.isNull(); }

QString nameOrDefault(const QString &raw, const QString &fallback)
{
    // A name that sanitises to nothing falls back, so an unusable device name becomes the default
    // device.
    const QString name = sanitizeName(raw);
    return name.isEmpty() ? fallback : name;
}

UdpFileStartParse invalid(const QString &error)
{
    UdpFileStartParse result;
    result.outcome = UdpFileStartParse::Outcome::Invalid;
    result.error = error;
    return result;
}

} // namespace

UdpFileStartParse parseFileStart(QByteArrayView json, QStringView vaultToken, qint64 nowMs)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return invalid(parseError.errorString());
    if (!document.isObject())
        return invalid(QStringLiteral("FileStart is not a JSON object"));
    const QJsonObject object = document.object();

    // The token is compared before transferId or any later member is read, so a start for another
    // vault is WrongToken even if those members are malformed.
    if (jsonTextForm(object.value(QLatin1String("vaultToken")), QString()) != vaultToken) {
        UdpFileStartParse result;
        result.outcome = UdpFileStartParse::Outcome::WrongToken;
        return result;
    }
    const auto transferId = exactJsonInteger(object.value(QLatin1String("transferId")));
    if (!transferId)
        return invalid(QStringLiteral("transferId missing or not an integer"));

    UdpFileStart start;
    start.transferId = *transferId;
    start.deviceName = nameOrDefault(jsonTextForm(object.value(QLatin1String("deviceName")), kDefaultDevice), kDefaultDevice);
    start.folderName = nameOrDefault(jsonTextForm(object.value(QLatin1String("folderName")), kDefaultFolder), kDefaultFolder);
    // An empty file name stays empty: the finish fails because no file can be made of it.
    start.fileName = sanitizeName(jsonTextForm(object.value(QLatin1String("fileName")), QStringLiteral("IMG_%1.jpg").arg(nowMs)));
    // Missing numbers fall back to size 0, one chunk and 1024-byte chunks; a size of 0 turns off
    // the size checks.
    start.fileSize = truncatedJsonNumber(object.value(QLatin1String("fileSize"))).value_or(0);
    start.totalChunks = truncatedJsonNumber(object.value(QLatin1String("totalChunks"))).value_or(1);
    start.chunkSize = truncatedJsonNumber(object.value(QLatin1String("chunkSize"))).value_or(1024);
    start.sha256 = jsonTextForm(object.value(QLatin1String("sha256")), QString());
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    if (isPresent(timestamp))
        start.timestamp = truncatedJsonNumber(timestamp);
    // Checked after the defaults, so only a chunkSize given as 0 or less is refused.
    if (start.chunkSize < 1)
        return invalid(QStringLiteral("chunkSize %1 is below 1").arg(start.chunkSize));

    UdpFileStartParse result;
    result.outcome = UdpFileStartParse::Outcome::Accepted;
    result.start = start;
    return result;
}

std::optional<qint64> chunkFileOffset(quint32 chunkIndex, qint64 chunkSize, qsizetype payloadLength, qint64 fileSize)
{
    if (chunkSize < 1 || payloadLength < 0)
        return std::nullopt;
    qint64 offset = 0;
    qint64 end = 0;
    // Multiply and add are overflow-checked, so a huge index times a huge chunkSize returns
    // nothing instead of wrapping.
    if (__builtin_mul_overflow(qint64(chunkIndex), chunkSize, &offset) || __builtin_add_overflow(offset, qint64(payloadLength), &end))
        return std::nullopt;
    // A fileSize of 0 turns this bound off; with 3000 announced, a chunk ending at 3072 is
    // refused.
    if (fileSize > 0 && end > fileSize)
        return std::nullopt;
    return offset;
}

double chunkProgress(qsizetype receivedChunks, qint64 totalChunks)
{
    // Without a usable count, progress stays at 0.99; the cap leaves 1.0 to the completed event.
    if (totalChunks <= 0)
        return 0.99;
    return std::clamp(double(receivedChunks) / double(totalChunks), 0.0, 0.99);
}

QString incompleteFileReason(qint64 announcedSize, qint64 actualSize)
{
    // With 0 announced any length passes; announced 5000 with 4096 present gives "incomplete file:
    // received 4096 of 5000 bytes".
    if (announcedSize > 0 && actualSize != announcedSize)
        return QStringLiteral("incomplete file: received %1 of %2 bytes").arg(actualSize).arg(announcedSize);
    return {};
}

} // namespace nv
