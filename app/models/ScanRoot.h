#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace nv {

// One folder tree for the media scan: the backup root (isCustom false) or a custom folder.
struct ScanRoot
{
    QString path;
    bool isCustom = false;

    friend bool operator==(const ScanRoot &, const ScanRoot &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::ScanRoot)
