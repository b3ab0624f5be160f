#pragma once

#include "models/DesktopPhotoItem.h"

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

namespace nv {

// Counts per name in order of first appearance.
using NameCounts = QList<QPair<QString, int>>;

// One day header of the timeline and the items under it.
struct DesktopGalleryGroup
{
    QString title;
    QString subtitle;
    QList<DesktopPhotoItem> items; // display order
    NameCounts deviceCounts;       // per device, in order of first appearance among items
    QDate date;                    // the local calendar day

    friend bool operator==(const DesktopGalleryGroup &, const DesktopGalleryGroup &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::DesktopGalleryGroup)
