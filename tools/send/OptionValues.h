#pragma once

#include <QString>

#include <optional>

class QCommandLineParser;

namespace nv::send {

// The option's integer value, `fallback` when it is not given; nothing when it is not a number within low..high.
std::optional<int> intOption(const QCommandLineParser &parser, const QString &name, int fallback, int low, int high);

// How many of --udp, --punch and --relay are given: more than one is a usage error.
int transportModeCount(const QCommandLineParser &parser);

} // namespace nv::send
