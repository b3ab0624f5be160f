/*
 * Reads numbers and text from JSON values sent by peers; exactJsonInteger is the shared test that
 * the truncating reader and the text form both try first.
 */
#include "JsonValues.h"

#include <cmath>
#include <limits>

namespace nv {

std::optional<qint64> exactJsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger returns its default unless the double is a whole number that fits in qint64, so
    // two different defaults agree only on a real conversion: 3.0 gives 3 both times, 3.5 gives 0
    // and then 1.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    return a == b ? std::optional<qint64>(a) : std::nullopt;
}

std::optional<qint64> truncatedJsonNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    if (const auto exact = exactJsonInteger(value))
        return exact;
    const double d = std::trunc(value.toDouble());
    // Reals at or beyond ±9.2e18 clamp to the qint64 limits, so the cast below only sees values
    // inside the range; 1e19 gives the maximum.
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

QString jsonTextForm(const QJsonValue &value, const QString &fallback)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        if (const auto exact = exactJsonInteger(value))
            return QString::number(*exact);
        return QString::number(value.toDouble());
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

} // namespace nv
