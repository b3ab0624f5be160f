/*
 * Turns day groups into the flat list of header and grid rows a list view shows, and keeps it in
 * step with the provider. follow connects the provider's group and column signals to
 * refreshFromProvider, which hands everything to setContent. setContent resets the model when the
 * column count changes and otherwise replaces only the run of rows between an unchanged start and
 * end. It then rebuilds the group and section lookups and emits rowsRebuilt; data builds item maps
 * only when a view reads them.
 */
#include "TimelineRowsModel.h"

#include "state/DesktopGalleryProvider.h"

#include <algorithm>

namespace nv {

namespace {

// One item flattened into the map that a grid row's items list carries.
QVariantMap itemMap(const DesktopPhotoItem &item)
{
    return {
        {QStringLiteral("file"), item.file},
        {QStringLiteral("fileName"), item.fileName},
        {QStringLiteral("modified"), item.modified()},
        {QStringLiteral("sizeBytes"), item.sizeBytes},
        {QStringLiteral("fileSizeFormatted"), item.fileSizeFormatted()},
        {QStringLiteral("folder"), item.folder},
        {QStringLiteral("device"), item.device},
        {QStringLiteral("isCustom"), item.isCustom},
        {QStringLiteral("isVideo"), item.isVideo()},
        {QStringLiteral("deviceIcon"), item.deviceIcon()},
        {QStringLiteral("deviceAccentColor"), item.deviceAccentColor()},
    };
}

QVariantList deviceCountList(const NameCounts &counts)
{
    QVariantList list;
    for (const auto &[device, count] : counts)
        list.append(QVariantMap{{QStringLiteral("device"), device}, {QStringLiteral("count"), count}});
    return list;
}

} // namespace

QList<TimelineRowsModel::Row> timelineRows(const QList<DesktopGalleryGroup> &groups, int columns)
{
    // Groups of 7 and 3 items at 3 columns give Header, Grid(0,3), Grid(3,3), Grid(6,1), Header,
    // Grid(0,3); an empty group gets only its header.
    columns = std::max(1, columns);
    QList<TimelineRowsModel::Row> rows;
    for (int g = 0; g < int(groups.size()); ++g) {
        rows.append({TimelineRowsModel::RowKind::Header, g, 0, 0});
        const int items = int(groups[g].items.size());
        for (int first = 0; first < items; first += columns)
            rows.append({TimelineRowsModel::RowKind::Grid, g, first, std::min(columns, items - first)});
    }
    return rows;
}

TimelineRowsModel::TimelineRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

TimelineRowsModel::TimelineRowsModel(DesktopGalleryProvider *provider, QObject *parent)
    : QAbstractListModel(parent)
{
    follow(provider);
}

void TimelineRowsModel::follow(DesktopGalleryProvider *provider)
{
    // m_provider is a QPointer, so refreshFromProvider does nothing once the provider is
    // destroyed, and the connections end with it.
    m_provider = provider;
    if (!provider)
        return;
    connect(provider, &DesktopGalleryProvider::groupsChanged, this, &TimelineRowsModel::refreshFromProvider);
    connect(provider, &DesktopGalleryProvider::gridColumnsChanged, this, &TimelineRowsModel::refreshFromProvider);
    // The signals report only later changes, so the current state is read now.
    refreshFromProvider();
}

void TimelineRowsModel::refreshFromProvider()
{
    if (m_provider)
        setContent(m_provider->groups(), m_provider->monthSections(), m_provider->gridColumns());
}

void TimelineRowsModel::setContent(const QList<DesktopGalleryGroup> &groups, const QList<DesktopMonthSection> &sections,
                                   int columns)
{
    QList<Row> rows = timelineRows(groups, columns);
    // A new column count shifts the first and count of nearly every grid row, so a diff would find
    // little to keep and the model resets instead.
    if (columns != m_columns) {
        beginResetModel();
        m_columns = columns;
        m_groups = groups;
        m_rows = std::move(rows);
        endResetModel();
    } else {
        replaceChangedRows(groups, std::move(rows));
    }
    // Built only after m_rows is final; headers come once per group in group order, so the r-th
    // header found belongs to group r.
    m_groupFirstRows.clear();
    for (int r = 0; r < int(m_rows.size()); ++r) {
        if (m_rows[r].kind == RowKind::Header)
            m_groupFirstRows.append(r);
    }
    m_sectionFirstRows.clear();
    for (const DesktopMonthSection &section : sections)
        m_sectionFirstRows.append(firstRowOfGroup(section.startGroupIndex));
    emit rowsRebuilt();
}

bool TimelineRowsModel::sameRow(const Row &a, const QList<DesktopGalleryGroup> &groupsA, const Row &b,
                                const QList<DesktopGalleryGroup> &groupsB) const
{
    // Group indices are not compared, so the same day at a new index still counts as unchanged;
    // headers also compare their texts, item count and device counts, and grid rows their items
    // pairwise.
    if (a.kind != b.kind || a.first != b.first || a.count != b.count)
        return false;
    const DesktopGalleryGroup &ga = groupsA[a.group];
    const DesktopGalleryGroup &gb = groupsB[b.group];
    if (ga.date != gb.date)
        return false;
    if (a.kind == RowKind::Header)
        return ga.title == gb.title && ga.subtitle == gb.subtitle && ga.items.size() == gb.items.size()
            && ga.deviceCounts == gb.deviceCounts;
    return std::equal(ga.items.cbegin() + a.first, ga.items.cbegin() + a.first + a.count, gb.items.cbegin() + b.first);
}

// Keeps the rows that lead and trail unchanged, removes the old middle and inserts the new one.
void TimelineRowsModel::replaceChangedRows(const QList<DesktopGalleryGroup> &groups, QList<Row> rows)
{
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    const int common = std::min(oldCount, newCount);
    int prefix = 0;
    while (prefix < common && sameRow(m_rows[prefix], m_groups, rows[prefix], groups))
        ++prefix;
    // suffix is capped at common - prefix so the two runs never overlap: old 10 rows and new 12
    // with prefix 4 and suffix 5 remove old row 4 and insert new rows 4 to 6.
    int suffix = 0;
    while (suffix < common - prefix
           && sameRow(m_rows[oldCount - 1 - suffix], m_groups, rows[newCount - 1 - suffix], groups))
        ++suffix;
    // Checked while the old rows are still at hand, since they are replaced below.
    bool suffixMoved = false;
    for (int s = 1; s <= suffix && !suffixMoved; ++s)
        suffixMoved = m_rows[oldCount - s].group != rows[newCount - s].group;

    // Removal is bracketed while m_rows is still the old list, so views see the old rows go.
    if (oldCount - suffix > prefix) {
        beginRemoveRows(QModelIndex(), prefix, oldCount - suffix - 1);
        m_rows.remove(prefix, oldCount - suffix - prefix);
        endRemoveRows();
    }
    const bool inserting = newCount - suffix > prefix;
    if (inserting)
        beginInsertRows(QModelIndex(), prefix, newCount - suffix - 1);
    // After the removal the kept rows already match the new list outside the inserted range, so
    // replacing both lists inside the insert bracket agrees with what views were told.
    m_groups = groups;
    m_rows = std::move(rows);
    if (inserting)
        endInsertRows();
    // The trailing rows show the same things, but their groups may sit at other indices now.
    if (suffixMoved)
        emit dataChanged(index(newCount - suffix), index(newCount - 1), {GroupIndexRole});
}

int TimelineRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// Item maps are made per read, one for each item in the row's range.
QVariant TimelineRowsModel::itemsOf(const Row &row) const
{
    QVariantList items;
    const DesktopGalleryGroup &group = m_groups[row.group];
    for (int i = row.first; i < row.first + row.count; ++i)
        items.append(itemMap(group.items[i]));
    return items;
}

QVariant TimelineRowsModel::data(const QModelIndex &index, int role) const
{
    // Invalid or stale indices give an empty value.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[index.row()];
    const DesktopGalleryGroup &group = m_groups[row.group];
    const bool header = row.kind == RowKind::Header;
    switch (role) {
    case KindRole:
        return header ? QStringLiteral("header") : QStringLiteral("grid");
    case GroupIndexRole:
        return row.group;
    case TitleRole:
        return group.title;
    case SubtitleRole:
        return group.subtitle;
    case GroupItemCountRole:
        return int(group.items.size());
    case DeviceCountsRole:
        // Device counts exist only on header rows and items only on grid rows; the other kind gets
        // a null value.
        return header ? deviceCountList(group.deviceCounts) : QVariant();
    case ItemsRole:
        return header ? QVariant() : itemsOf(row);
    case FirstItemRole:
        return row.first;
    default:
        return {};
    }
}

QHash<int, QByteArray> TimelineRowsModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {GroupIndexRole, "groupIndex"},
        {TitleRole, "title"},
        {SubtitleRole, "subtitle"},
        {GroupItemCountRole, "groupItemCount"},
        {DeviceCountsRole, "deviceCounts"},
        {ItemsRole, "items"},
        {FirstItemRole, "firstItem"},
    };
}

int TimelineRowsModel::firstRowOfSection(int sectionIndex) const
{
    return sectionIndex >= 0 && sectionIndex < int(m_sectionFirstRows.size()) ? m_sectionFirstRows[sectionIndex] : -1;
}

int TimelineRowsModel::firstRowOfGroup(int groupIndex) const
{
    return groupIndex >= 0 && groupIndex < int(m_groupFirstRows.size()) ? m_groupFirstRows[groupIndex] : -1;
}

} // namespace nv
