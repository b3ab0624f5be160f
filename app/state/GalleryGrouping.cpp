/*
 * Turns a list of passing item positions into the gallery's display structure. sortedWindow cuts
 * and orders the positions by modified time. bucketByDay groups them by the index's stored day
 * numbers. makeGroup turns each bucket into a titled group with per-device counts. monthSections
 * then merges adjacent groups of the same month. groupWindow runs these steps in that order and
 * only reads the index.
 */
#include "GalleryGrouping.h"

#include "state/GalleryRules.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace nv {

namespace {

struct DayBucket
{
    qint64 day = 0;
    std::vector<int> items;
};

std::vector<int> sortedWindow(const GalleryIndex &index, const QList<int> &passing, int displayLimit, bool oldestFirst)
{
    // A negative limit gives an empty window, and a limit above the count takes all items. The
    // stable sorts keep library order among equal times.
    const qsizetype size = std::clamp<qsizetype>(displayLimit, 0, passing.size());
    std::vector<int> window(passing.begin(), passing.begin() + size);
    if (oldestFirst)
        std::stable_sort(window.begin(), window.end(),
                         [&](int a, int b) { return index.modifiedMs(a) < index.modifiedMs(b); });
    else
        std::stable_sort(window.begin(), window.end(),
                         [&](int a, int b) { return index.modifiedMs(a) > index.modifiedMs(b); });
    return window;
}

// A zone that turns its clocks back across midnight repeats part of a day, so a day's items need not be
// contiguous in time order: buckets are found by day, not by run.
std::vector<DayBucket> bucketByDay(const GalleryIndex &index, const std::vector<int> &window, bool oldestFirst)
{
    std::vector<DayBucket> buckets;
    QHash<qint64, int> bucketOfDay;
    for (const int item : window) {
        const qint64 day = index.day(item);
        // Fast path for the usual run of same-day items. The hash catches a day that reappears
        // after another day.
        if (!buckets.empty() && buckets.back().day == day) {
            buckets.back().items.push_back(item);
            continue;
        }
        auto found = bucketOfDay.constFind(day);
        if (found == bucketOfDay.constEnd()) {
            found = bucketOfDay.insert(day, int(buckets.size()));
            buckets.push_back({day, {}});
        }
        buckets[found.value()].items.push_back(item);
    }
    // Each bucket holds a distinct day, so the unstable sort cannot swap equal keys. Items inside
    // a bucket keep window order.
    std::sort(buckets.begin(), buckets.end(), [oldestFirst](const DayBucket &a, const DayBucket &b) {
        return oldestFirst ? a.day < b.day : a.day > b.day;
    });
    return buckets;
}

DesktopGalleryGroup makeGroup(const GalleryIndex &index, const DayBucket &bucket, QDate today)
{
    DesktopGalleryGroup group;
    // Day numbers are Julian day numbers, as fromJulianDay shows.
    group.date = QDate::fromJulianDay(bucket.day);
    const DayLabels labels = dayLabels(group.date, today);
    group.title = labels.title;
    group.subtitle = labels.subtitle;
    group.items.reserve(qsizetype(bucket.items.size()));
    std::vector<std::pair<int, int>> counts; // device id, count; a day has few devices
    for (const int item : bucket.items) {
        group.items.append(index.items()[item]);
        const int device = index.deviceId(item);
        // Device counts are listed in each device's first-appearance order within the day.
        auto found = std::find_if(counts.begin(), counts.end(), [device](const auto &c) { return c.first == device; });
        if (found == counts.end())
            counts.emplace_back(device, 1);
        else
            ++found->second;
    }
    for (const auto &[device, count] : counts)
        group.deviceCounts.append({index.deviceName(device), count});
    return group;
}

} // namespace

// Only adjacent groups merge. Groups for Mar 3, Mar 1 and Feb 28 give a March section starting at
// group 0 that sums both March groups' items, then a February section starting at group 2.
QList<DesktopMonthSection> monthSections(const QList<DesktopGalleryGroup> &groups)
{
    QList<DesktopMonthSection> sections;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const QDate date = groups[g].date;
        const int count = int(groups[g].items.size());
        if (!sections.isEmpty() && sections.last().year == date.year() && sections.last().month == date.month()) {
            sections.last().itemCount += count;
            continue;
        }
        sections.append({date.year(), date.month(), monthSectionLabel(date.year(), date.month()), int(g), count});
    }
    return sections;
}

GroupedWindow groupWindow(const GalleryIndex &index, const QList<int> &passing, int displayLimit, bool oldestFirst,
                          QDate today)
{
    const std::vector<int> window = sortedWindow(index, passing, displayLimit, oldestFirst);
    const std::vector<DayBucket> buckets = bucketByDay(index, window, oldestFirst);
    GroupedWindow grouped;
    grouped.groups.reserve(qsizetype(buckets.size()));
    for (const DayBucket &bucket : buckets)
        grouped.groups.append(makeGroup(index, bucket, today));
    grouped.sections = monthSections(grouped.groups);
    return grouped;
}

} // namespace nv
