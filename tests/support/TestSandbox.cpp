/*
 * Keeps tests away from the real user's files. The constructor records each variable in kVariables
 * and builds home, config, data, cache and runtime folders inside a QTemporaryDir. It then points
 * the variables there and unsets the session bus address, and the destructor puts each recorded
 * value back. environment() passes the same settings on to child processes. The free functions are
 * file helpers: write, read, write with a set modification time, reproducible random bytes, and a
 * sorted listing.
 */
#include "TestSandbox.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>

namespace nv::test {

namespace {
// Every variable the sandbox may touch: saved by the constructor, restored by the destructor and
// overlaid by environment().
const char *const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "TMPDIR"};
}

TestSandbox::TestSandbox()
{
    for (const char *name : kVariables)
        m_saved.append({name, qgetenv(name)});
    const QString home = this->home();
    QDir().mkpath(home + QStringLiteral("/Documents"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(home + QStringLiteral("/.local/share"));
    QDir().mkpath(home + QStringLiteral("/.cache"));
    QDir().mkpath(root() + QStringLiteral("/runtime"));
    // Owner-only access, as expected of an XDG runtime folder.
    QFile::setPermissions(root() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (home + QStringLiteral("/.local/state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root() + QStringLiteral("/runtime")).toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TestSandbox::~TestSandbox()
{
    for (const auto &[name, value] : m_saved) {
        // qgetenv gives a null array for an unset variable, so such a variable is unset again
        // rather than set to empty.
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TestSandbox::home() const { return m_dir.path() + QStringLiteral("/home"); }

QString TestSandbox::path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

QStringList TestSandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const char *name : kVariables) {
        const QByteArray value = qgetenv(name);
        // Only variables set in this process are copied over the system snapshot.
        if (!value.isNull())
            env.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return env.toStringList();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when the file opened and every byte was written; an existing file is truncated
    // first.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFileWithTime(const QString &path, const QByteArray &data, qint64 modifiedMs)
{
    if (!writeFile(path, data))
        return false;
    QFile file(path);
    // The time is set through a second open of the written file and is read as UTC milliseconds.
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC), QFileDevice::FileModificationTime);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // bounded(256) gives each byte a value from 0 to 255, and a given seed always replays the same
    // sequence.
    for (char &c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorted so that two listings compare equal whatever order the directory walk produced.
    files.sort();
    return files;
}

} // namespace nv::test
