#pragma once

#include <QMetaType>
#include <QString>

namespace nv {

// One month of the timeline, for the year scrubber.
struct DesktopMonthSection
{
    int year = 0;
    int month = 0;            // 1-12
    QString label;            // "Tháng {month}, {year}"
    int startGroupIndex = 0;  // index of the month's first day group
    int itemCount = 0;        // items of all the month's groups

    friend bool operator==(const DesktopMonthSection &, const DesktopMonthSection &) = default;
};

} // namespace nv

Q_DECLARE_METATYPE(nv::DesktopMonthSection)
