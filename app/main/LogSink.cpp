/*
 * Replaces Qt's message handler with one that stamps each message with the time and a level
 * letter, writes it to stderr and appends it to the log file. The file is rotated at
 * kMaxFileBytes. One mutex guards the file, its path and each write, so lines from different
 * threads do not interleave.
 */
#include "LogSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cstdio>

namespace nv {

namespace {

QMutex g_mutex;
QFile *g_file = nullptr;
QString g_path;

// Called with g_mutex held after each write; at the cap the file becomes ".1", replacing any older
// one, and a new file opens at the same path.
void rotateIfFull()
{
    if (g_file->size() < LogSink::kMaxFileBytes)
        return;
    g_file->close();
    QFile::remove(g_path + QStringLiteral(".1"));
    QFile::rename(g_path, g_path + QStringLiteral(".1"));
    g_file->open(QIODevice::WriteOnly | QIODevice::Append);
}

void handleMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warning gives W, critical and fatal give E, and every other type, debug included, gives I.
    const char *level = type == QtWarningMsg ? "W" : type == QtCriticalMsg || type == QtFatalMsg ? "E" : "I";
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8()
                            + ' ' + level + ' ' + message.toUtf8() + '\n';
    QMutexLocker lock(&g_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (g_file && g_file->isOpen()) {
        g_file->write(line);
        g_file->flush();
        rotateIfFull();
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString LogSink::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Norvale/logs/norvale-desktop.log");
}

void LogSink::install(const QString &filePath)
{
    {
        QMutexLocker lock(&g_mutex);
        g_path = filePath;
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        g_file = new QFile(filePath);
        // When opening fails, handleMessage's isOpen check leaves logging on stderr only.
        if (!g_file->open(QIODevice::WriteOnly | QIODevice::Append))
            std::fprintf(stderr, "[Main] cannot open the log file %s\n", qPrintable(filePath));
    }
    qInstallMessageHandler(handleMessage);
}

} // namespace nv
