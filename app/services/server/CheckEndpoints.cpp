/*
 * Answers the two check endpoints from a JSON request body. The key check sorts each listed hash
 * into known or needed against a set. The sync check reports the keys of described files found on
 * disk under the backup root or in the catalog. Both parse through shared helpers that throw
 * std::runtime_error on a body of the wrong shape, and each endpoint turns any such exception into
 * a 500 with the message. jsonValueText gives the text form used for every comparison.
 */
#include "CheckEndpoints.h"

#include "services/storage/NameRules.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace nv {

namespace {

// Malformed JSON and a top-level array both throw; for malformed JSON the parser's error text
// follows the "FormatException: " prefix.
QJsonObject parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(("FormatException: " + error.errorString()).toStdString());
    if (!document.isObject())
        throw std::runtime_error("the body is not a JSON object");
    return document.object();
}

// A missing or null member counts as an empty list, so such a request gets empty answers rather
// than an error.
QJsonArray listMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        throw std::runtime_error(QStringLiteral("\"%1\" is not a list").arg(key).toStdString());
    return value.toArray();
}

QString textMember(const QJsonObject &item, const QString &key, const QString &fallback)
{
    const QJsonValue value = item.value(key);
    return value.isUndefined() || value.isNull() ? fallback : jsonValueText(value);
}

// A missing size is 0, which heldOnDisk and heldInCatalog treat as matching any size. A fractional
// number is cut toward zero, so 10.9 gives 10.
qint64 sizeMember(const QJsonObject &item)
{
    const QJsonValue value = item.value(QStringLiteral("sizeBytes"));
    if (value.isUndefined() || value.isNull())
        return 0;
    if (!value.isDouble())
        throw std::runtime_error("\"sizeBytes\" is not a number");
    return qint64(std::trunc(value.toDouble()));
}

bool heldOnDisk(const QString &root, const QString &device, const QString &folder, const QString &fileName, qint64 size)
{
    if (device.isEmpty() || fileName.isEmpty())
        return false;
    // An empty folder leaves its segment out, giving root/device/fileName.
    const QString path = folder.isEmpty() ? root + '/' + device + '/' + fileName : root + '/' + device + '/' + folder + '/' + fileName;
    const QFileInfo info(path);
    return info.isFile() && (size <= 0 || info.size() == size);
}

// Unlike the disk check, the folder plays no part here.
bool heldInCatalog(const QList<CatalogItem> &catalog, const QString &device, const QString &fileName, qint64 size)
{
    for (const CatalogItem &item : catalog) {
        if (item.device == device && item.fileName == fileName && (size <= 0 || item.sizeBytes == size))
            return true;
    }
    return false;
}

HttpResponse errorResponse(const std::exception &e) { return HttpResponse::error(500, QString::fromStdString(e.what())); }

} // namespace

QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 9e15 in magnitude print without a fraction; other values use up to
        // 17 significant digits.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

HttpResponse answerKnownKeyCheck(const QByteArray &body, const QSet<QString> &knownFileKeys)
{
    try {
        QJsonArray existing, needed;
        const QJsonArray hashes = listMember(parseObject(body), QStringLiteral("hashes"));
        for (const QJsonValue &value : hashes) {
            // Each listed value is compared by its text form, so the number 5 and the string "5"
            // match the same key.
            const QString key = jsonValueText(value);
            (knownFileKeys.contains(key) ? existing : needed).append(key);
        }
        return HttpResponse::json(QJsonObject{{QStringLiteral("existing"), existing}, {QStringLiteral("needed"), needed}});
    } catch (const std::exception &e) {
        return errorResponse(e);
    }
}

HttpResponse answerSyncCheck(const QByteArray &body, const QString &backupRoot, const QList<CatalogItem> &catalog)
{
    try {
        QJsonArray existingKeys;
        const QJsonArray items = listMember(parseObject(body), QStringLiteral("items"));
        for (const QJsonValue &value : items) {
            // Items that are not objects are skipped silently, as are items without a key or file
            // name.
            if (!value.isObject())
                continue;
            const QJsonObject item = value.toObject();
            const QString key = textMember(item, QStringLiteral("key"), QString());
            const QString rawName = textMember(item, QStringLiteral("fileName"), QString());
            // This is read before the key check, so a non-numeric size throws and fails the whole
            // request, even on an item that would be skipped.
            const qint64 size = sizeMember(item);
            if (key.isEmpty() || rawName.isEmpty())
                continue;
            const QString device = sanitizeName(textMember(item, QStringLiteral("device"), QString()), true);
            // A missing or null folder becomes Camera before sanitising.
            const QString folder = sanitizeName(textMember(item, QStringLiteral("folder"), QStringLiteral("Camera")), true);
            const QString fileName = sanitizeName(rawName);
            if (heldOnDisk(backupRoot, device, folder, fileName, size) || heldInCatalog(catalog, device, fileName, size))
                existingKeys.append(key);
        }
        return HttpResponse::json(QJsonObject{{QStringLiteral("existingKeys"), existingKeys}});
    } catch (const std::exception &e) {
        return errorResponse(e);
    }
}

} // namespace nv
