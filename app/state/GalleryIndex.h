#pragma once

#include "models/DesktopAlbumFolder.h"
#include "models/DesktopGalleryGroup.h"
#include "models/DesktopPhotoItem.h"
#include "models/RawScannedItem.h"
#include "state/GalleryRules.h"

#include <QList>
#include <QStringList>

#include <vector>

namespace nv {

// The library of one load, with what filtering and grouping need computed once: lower-cased names,
// local day numbers, device and folder ids, the video flag. Built off the event loop, then read-only.
class GalleryIndex
{
public:
    // From scan records in the order received (newest first): items, albums (most items first), the name
    // sets ("Tất cả" first, no "Thiết bị" among devices) and the counts per device and folder.
    static GalleryIndex build(const QList<RawScannedItem> &scanned);

    qsizetype size() const { return m_items.size(); }
    const QList<DesktopPhotoItem> &items() const { return m_items; }
    const QList<DesktopAlbumFolder> &albums() const { return m_albums; }
    const QStringList &folderNames() const { return m_folderNames; }
    const QStringList &deviceNames() const { return m_deviceNames; }
    const NameCounts &deviceCounts() const { return m_deviceCounts; }
    const NameCounts &folderCounts() const { return m_folderCounts; }

    qint64 modifiedMs(int index) const { return m_keys[index].ms; }
    // Julian day number of the item's local calendar date.
    qint64 day(int index) const { return m_days[m_keys[index].dayIndex]; }
    int deviceId(int index) const { return m_keys[index].device; }
    const QString &deviceName(int id) const { return m_devices[id]; }

    // Indices of the items that pass the filter, in library order.
    QList<int> filter(const GalleryFilter &filter) const;
    // The same, looking only at candidates (indices in library order): enough when the filter only narrows
    // the one that gave them, as a search typed further does. Faster than filter() for a few candidates.
    QList<int> filterWithin(const GalleryFilter &filter, const QList<int> &candidates) const;

private:
    struct Key
    {
        qint64 ms = 0;
        int dayIndex = 0;
        int device = 0;
        int folder = 0;
        bool video = false;
    };

    struct Matcher;
    Matcher matcherFor(const GalleryFilter &filter) const;
    std::vector<char> namesEqualTo(const QStringList &lowerNames, const QString &selected) const;
    std::vector<char> fileNamesContaining(const QString &search) const;

    QList<DesktopPhotoItem> m_items;
    std::vector<Key> m_keys;
    // Every lower-cased file name followed by a NUL, which no name or typed text holds: search scans this
    // one block instead of 100,000 small strings. m_nameStarts has one entry per item and one past the end.
    QString m_nameBlock;
    std::vector<qsizetype> m_nameStarts;
    QStringList m_devices;
    QStringList m_lowerDevices;
    QStringList m_folders;
    QStringList m_lowerFolders;
    std::vector<qint64> m_days;
    QStringList m_dayTexts;
    QList<DesktopAlbumFolder> m_albums;
    QStringList m_folderNames;
    QStringList m_deviceNames;
    NameCounts m_deviceCounts;
    NameCounts m_folderCounts;
};

} // namespace nv
