#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace nv::test {

// Points HOME and the XDG folders at a fresh temporary folder for the life of the object and cuts the
// session bus, so no test reads or writes the real user's settings, Documents or keyring.
class TestSandbox
{
public:
    TestSandbox();
    ~TestSandbox();
    TestSandbox(const TestSandbox &) = delete;
    TestSandbox &operator=(const TestSandbox &) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString path(const QString &relative) const;
    // Environment for child processes started inside this sandbox.
    QStringList environment() const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Writes bytes to a file (creating parent folders); fails the test via its return value.
bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);
// writeFile, then the file's modification time set to this moment (milliseconds since the epoch).
bool writeFileWithTime(const QString &path, const QByteArray &data, qint64 modifiedMs);
// Content that differs per seed and is the same on every run.
QByteArray randomBytes(qsizetype size, quint32 seed);
// Every file under the folder, hidden ones included, sorted, so leftovers in temporary folders show too.
QStringList filesUnder(const QString &root);

} // namespace nv::test
