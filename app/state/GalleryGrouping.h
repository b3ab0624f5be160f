#pragma once

#include "models/DesktopGalleryGroup.h"
#include "models/DesktopMonthSection.h"
#include "state/GalleryIndex.h"

#include <QDate>
#include <QList>

namespace nv {

struct GroupedWindow
{
    QList<DesktopGalleryGroup> groups;
    QList<DesktopMonthSection> sections;
};

// The display window: the first displayLimit of the passing items in library order (newest first, taken
// before sorting), sorted by time in the chosen order, bucketed by local day into labelled groups, and the
// month sections over those groups.
GroupedWindow groupWindow(const GalleryIndex &index, const QList<int> &passing, int displayLimit, bool oldestFirst,
                          QDate today);

// Month sections over day groups in display order: one per run of groups in the same month.
QList<DesktopMonthSection> monthSections(const QList<DesktopGalleryGroup> &groups);

} // namespace nv
