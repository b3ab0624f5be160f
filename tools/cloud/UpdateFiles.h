#pragma once

#include "services/server/http/HttpResponse.h"

#include <QString>
#include <QStringList>

namespace nv::cloud {

// The update manifest and the package files beside it, from one folder. The manifest is read afresh for
// every request, so it can be edited while the service runs; the package names are listed once at start.
class UpdateFiles
{
public:
    static constexpr QLatin1StringView kManifestName{"desktop-version.json"};

    explicit UpdateFiles(QString folder);

    // Every regular file of the folder except the manifest and hidden files; empty without a folder.
    QStringList packageNames() const;
    // 200 with the manifest, 404 when there is none, 500 when it is not a JSON object.
    HttpResponse manifest() const;
    // 200 with the file's bytes streamed from disk, 404 when it is not one of the listed packages.
    HttpResponse package(const QString &name) const;

private:
    QString m_folder;
    QStringList m_packages;
};

} // namespace nv::cloud
