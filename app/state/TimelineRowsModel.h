#pragma once

#include "models/DesktopGalleryGroup.h"
#include "models/DesktopMonthSection.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace nv {

class DesktopGalleryProvider;

// The timeline as a flat list of rows for a virtualised view: per day group a header row, then its items in
// rows of gridColumns. Follows the provider: a regroup updates only the rows that changed (so a view keeps
// its place while pages are added), a grid zoom rebuilds all rows. sectionFirstRows gives the header row of
// each month section's first group, so the month jump lands exactly.
class TimelineRowsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int gridColumns READ gridColumns NOTIFY rowsRebuilt)
    Q_PROPERTY(QList<int> sectionFirstRows READ sectionFirstRows NOTIFY rowsRebuilt)
    Q_PROPERTY(int count READ count NOTIFY rowsRebuilt)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1, // "header" or "grid"
        GroupIndexRole,
        TitleRole,
        SubtitleRole,
        GroupItemCountRole,
        DeviceCountsRole, // header: list of {device, count}
        ItemsRole,        // grid: list of item maps
        FirstItemRole,    // grid: index of the row's first item within its group
    };
    enum class RowKind { Header, Grid };
    Q_ENUM(RowKind)

    struct Row
    {
        RowKind kind = RowKind::Header;
        int group = 0;
        int first = 0; // grid rows: first item within the group
        int count = 0; // grid rows: items in the row
        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit TimelineRowsModel(QObject *parent = nullptr);
    // Follows provider's groups and grid size for as long as both exist.
    explicit TimelineRowsModel(DesktopGalleryProvider *provider, QObject *parent = nullptr);

    // Replaces the content; used by the provider connection and directly by tests.
    void setContent(const QList<DesktopGalleryGroup> &groups, const QList<DesktopMonthSection> &sections, int columns);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    int gridColumns() const { return m_columns; }
    const Row &row(int index) const { return m_rows[index]; }
    QList<int> sectionFirstRows() const { return m_sectionFirstRows; }
    // -1 when out of range.
    Q_INVOKABLE int firstRowOfSection(int sectionIndex) const;
    Q_INVOKABLE int firstRowOfGroup(int groupIndex) const;

signals:
    // After every change of the rows.
    void rowsRebuilt();

private:
    void follow(DesktopGalleryProvider *provider);
    void refreshFromProvider();
    void replaceChangedRows(const QList<DesktopGalleryGroup> &groups, QList<Row> rows);
    bool sameRow(const Row &a, const QList<DesktopGalleryGroup> &groupsA, const Row &b,
                 const QList<DesktopGalleryGroup> &groupsB) const;
    QVariant itemsOf(const Row &row) const;

    QPointer<DesktopGalleryProvider> m_provider;
    QList<DesktopGalleryGroup> m_groups;
    QList<Row> m_rows;
    QList<int> m_groupFirstRows;
    QList<int> m_sectionFirstRows;
    int m_columns = 5;
};

// The rows of groups at a column count (at least one column).
QList<TimelineRowsModel::Row> timelineRows(const QList<DesktopGalleryGroup> &groups, int columns);

} // namespace nv
