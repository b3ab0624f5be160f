/*
 * Parses the service's command line into a CloudOptions value and records the first problem in its
 * error field. Five plain options take strings. A static table gives each numeric option a name,
 * an inclusive range and a setter on CloudLimits, and that table drives name checking, parsing and
 * the usage text. Each option takes its value either after '=' or from the next argument, and
 * parsing stops at the first error.
 */
#include "CloudOptions.h"

#include <algorithm>
#include <functional>

namespace nv::cloud {

namespace {

// apply writes the already range-checked value into its CloudLimits field, narrowing it to int
// where the field is an int.
struct NumberOption
{
    const char *name;
    qint64 min;
    qint64 max;
    std::function<void(CloudLimits &, qint64)> apply;
};

const QList<NumberOption> &numberOptions()
{
    // Built once, on the first call; an entry listed here is enough for its option to be accepted,
    // parsed and shown in the usage text.
    static const QList<NumberOption> options = {
        {"announce-lifetime-ms", 1, 86400000, [](CloudLimits &l, qint64 v) { l.announceLifetimeMs = v; }},
        {"punch-active-ms", 1, 3600000, [](CloudLimits &l, qint64 v) { l.punchActiveMs = v; }},
        {"swarm-lifetime-ms", 1, 86400000, [](CloudLimits &l, qint64 v) { l.swarmLifetimeMs = v; }},
        {"max-tokens", 1, 100000000, [](CloudLimits &l, qint64 v) { l.maxTokens = int(v); }},
        {"max-frame-bytes", 64, 64LL * 1024 * 1024, [](CloudLimits &l, qint64 v) { l.maxFrameBytes = v; }},
        {"max-clients-per-token", 1, 10000, [](CloudLimits &l, qint64 v) { l.maxClientsPerToken = int(v); }},
        {"max-relay-sessions", 1, 1000000, [](CloudLimits &l, qint64 v) { l.maxRelaySessions = int(v); }},
        {"relay-idle-ms", 100, 86400000, [](CloudLimits &l, qint64 v) { l.relayIdleMs = v; }},
        {"max-connections", 1, 1000000, [](CloudLimits &l, qint64 v) { l.maxHttpConnections = int(v); }},
    };
    return options;
}

bool isKnownOption(const QString &name)
{
    static const QStringList plain = {QStringLiteral("listen"), QStringLiteral("port"), QStringLiteral("data"),
                                      QStringLiteral("cert"), QStringLiteral("key")};
    if (plain.contains(name))
        return true;
    return std::any_of(numberOptions().cbegin(), numberOptions().cend(),
                       [&](const NumberOption &o) { return name == QLatin1String(o.name); });
}

bool takeValue(const QStringList &arguments, int *i, QString *value)
{
    // Fails when the option is the last argument; on success *i moves past the consumed value, so
    // the caller's loop skips it.
    if (*i + 1 >= arguments.size())
        return false;
    *value = arguments.at(++*i);
    return true;
}

bool applyNumber(CloudOptions &options, const QString &name, const QString &text)
{
    for (const NumberOption &option : numberOptions()) {
        if (name != QLatin1String(option.name))
            continue;
        bool ok = false;
        // Text that is not a whole number, or lies outside the inclusive bounds, sets the error;
        // for example --max-tokens 0 fails the minimum of 1.
        const qint64 value = text.toLongLong(&ok);
        if (!ok || value < option.min || value > option.max) {
            options.error = QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(option.min).arg(option.max);
            // Returns true even for a bad value: the name was known, so the caller must not
            // replace the error with "unknown option".
            return true;
        }
        option.apply(options.limits, value);
        return true;
    }
    return false;
}

void applyOption(CloudOptions &options, const QString &name, const QString &value)
{
    if (name == QLatin1String("listen")) {
        if (!options.listenAddress.setAddress(value))
            options.error = QStringLiteral("--listen takes an IP address, not \"%1\"").arg(value);
    } else if (name == QLatin1String("port")) {
        bool ok = false;
        // toUInt rejects negative text, so only the upper bound needs a check; 0 is allowed.
        const uint port = value.toUInt(&ok);
        if (!ok || port > 65535)
            options.error = QStringLiteral("--port takes a number from 0 to 65535");
        else
            options.port = quint16(port);
    } else if (name == QLatin1String("data")) {
        options.dataFolder = value;
    } else if (name == QLatin1String("cert")) {
        options.certPath = value;
    } else if (name == QLatin1String("key")) {
        options.keyPath = value;
    } else if (!applyNumber(options, name, value)) {
        options.error = QStringLiteral("unknown option --%1").arg(name);
    }
}

} // namespace

CloudOptions parseCloudOptions(const QStringList &arguments)
{
    CloudOptions options;
    // The loop stops as soon as any step sets error, so only the first problem is reported.
    for (int i = 0; i < arguments.size() && options.error.isEmpty(); ++i) {
        const QString argument = arguments.at(i);
        // Help is flagged but parsing goes on, so later errors still show.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.showHelp = true;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            options.error = QStringLiteral("unexpected argument \"%1\"").arg(argument);
            break;
        }
        QString name = argument.mid(2);
        QString value;
        // The name is checked before the split, so --foo=1 reports "foo" and never consumes the
        // next argument.
        if (!isKnownOption(name.section(QLatin1Char('='), 0, 0))) {
            options.error = QStringLiteral("unknown option --%1").arg(name.section(QLatin1Char('='), 0, 0));
            break;
        }
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        } else if (!takeValue(arguments, &i, &value)) {
            options.error = QStringLiteral("--%1 needs a value").arg(name);
            break;
        }
        applyOption(options, name, value);
    }
    // Runs only after a clean parse; giving just one of the two paths is an error.
    if (options.error.isEmpty() && options.certPath.isEmpty() != options.keyPath.isEmpty())
        options.error = QStringLiteral("--cert and --key go together");
    return options;
}

QString cloudUsage()
{
    QString text = QStringLiteral(
        "Usage: norvale-cloud [options]\n"
        "  --listen ADDRESS   address to listen on (default 127.0.0.1)\n"
        "  --port N           port (default 8780; 0 picks a free one)\n"
        "  --data DIR         folder with desktop-version.json and the update packages\n"
        "  --cert FILE        PEM certificate (chain); with --key, serve HTTPS and WSS\n"
        "  --key FILE         PEM private key of the certificate\n");
    for (const NumberOption &option : numberOptions())
        text += QStringLiteral("  --%1 N\n").arg(QLatin1String(option.name));
    return text;
}

} // namespace nv::cloud
