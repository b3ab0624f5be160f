/*
 * Serves an update manifest and the package files beside it as HTTP responses. The constructor
 * lists the folder's readable regular files once, sorted by name, and leaves the manifest out of
 * that list. package() answers only names on that list, so files added later are not served.
 * manifest() rereads the file on every call, reads at most one mebibyte and sends it uncached only
 * if it parses as a JSON object.
 */
#include "UpdateFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeDatabase>

namespace nv::cloud {

namespace {

const QString kLog = QStringLiteral("[Cloud] ");
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

} // namespace

UpdateFiles::UpdateFiles(QString folder)
    : m_folder(std::move(folder))
{
    // Without a folder the package list stays empty, so every package() call answers 404.
    if (m_folder.isEmpty())
        return;
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() != kManifestName)
            m_packages.append(entry.fileName());
    }
}

QStringList UpdateFiles::packageNames() const { return m_packages; }

HttpResponse UpdateFiles::manifest() const
{
    if (m_folder.isEmpty())
        return HttpResponse::error(404, QStringLiteral("No update manifest"));
    QFile file(QDir(m_folder).filePath(kManifestName));
    if (!file.exists())
        return HttpResponse::error(404, QStringLiteral("No update manifest"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << kLog + QStringLiteral("cannot read the update manifest: %1").arg(file.errorString());
        return HttpResponse::error(500, QStringLiteral("Update manifest unreadable"));
    }
    // Only the first kMaxManifestBytes (1 MiB) are read, and only those bytes are checked and
    // sent.
    const QByteArray bytes = file.read(kMaxManifestBytes);
    if (!QJsonDocument::fromJson(bytes).isObject()) {
        qWarning().noquote() << kLog + QStringLiteral("the update manifest is not a JSON object");
        return HttpResponse::error(500, QStringLiteral("Update manifest is not a JSON object"));
    }
    HttpResponse response = HttpResponse::text(200, bytes);
    response.setHeader("content-type", "application/json; charset=utf-8");
    response.setHeader("cache-control", "no-cache");
    return response;
}

HttpResponse UpdateFiles::package(const QString &name) const
{
    // The list check comes before any path is built, so only a file name seen at start-up can
    // reach the disk.
    if (!m_packages.contains(name))
        return HttpResponse::error(404, QStringLiteral("No such package"));
    const QFileInfo info(QDir(m_folder).filePath(name));
    // A listed file that was removed or replaced by a non-file since start-up also gets 404.
    if (!info.isFile())
        return HttpResponse::error(404, QStringLiteral("No such package"));
    // The whole file is sent as one range, from offset 0 to its size at request time.
    HttpResponse response = HttpResponse::fileRange(info.filePath(), 0, info.size());
    // The content type is taken from the file extension alone.
    response.setHeader("content-type", QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().toLatin1());
    return response;
}

} // namespace nv::cloud
