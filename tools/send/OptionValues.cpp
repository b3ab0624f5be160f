/*
 * Reads command-line values for the sender: range-checked integers, and how many transport
 * switches are set.
 */
#include "OptionValues.h"

#include <QCommandLineParser>

namespace nv::send {

std::optional<int> intOption(const QCommandLineParser &parser, const QString &name, int fallback, int low, int high)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    // With low 1 and high 10, both "0" and "abc" give nullopt. The fallback is returned without a
    // range check.
    return ok && value >= low && value <= high ? std::optional(value) : std::nullopt;
}

int transportModeCount(const QCommandLineParser &parser)
{
    int count = 0;
    for (const char *name : {"udp", "punch", "relay"})
        count += parser.isSet(QLatin1String(name)) ? 1 : 0;
    return count;
}

} // namespace nv::send
