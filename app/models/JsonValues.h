#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace nv {

// Readers for values that peers send in JSON bodies, where a number may come as a real or a text.

// An integer only when the number has no fraction and fits in 64 bits.
std::optional<qint64> exactJsonInteger(const QJsonValue &value);

// Numbers may be reals: truncated towards zero, held within the 64-bit range.
std::optional<qint64> truncatedJsonNumber(const QJsonValue &value);

// Strings as they are, numbers and booleans in their text form, anything else the fallback.
QString jsonTextForm(const QJsonValue &value, const QString &fallback = {});

} // namespace nv
