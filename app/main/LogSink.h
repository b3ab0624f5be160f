#pragma once

#include <QString>

namespace nv {

// Sends every log message to stderr and to a size-capped file (the previous file is kept as ".1").
class LogSink
{
public:
    static constexpr qint64 kMaxFileBytes = 5 * 1024 * 1024;

    static void install(const QString &filePath);
    static QString defaultFilePath();
};

} // namespace nv
