/*
 * Builds an immutable search index over scanned photo and video entries and answers filters as
 * lists of item positions. build() interns device and folder names into ids, assigns day ids,
 * groups items into albums by device and folder, and packs lower-cased file names into one
 * NUL-separated block with start offsets. A second pass counts items per name and builds album
 * entries ordered by size. Filtering turns a GalleryFilter into a Matcher that decides per-id
 * results once, then tests each item's Key against it.
 */
#include "GalleryIndex.h"

#include <QHash>

#include <algorithm>

namespace nv {

namespace {

// Gives each distinct name an id in order of first appearance and one shared copy of the text.
class NameTable
{
public:
    // The first name gets 0 and the next new name gets 1. Repeats return their existing id.
    int idOf(const QString &name)
    {
        const auto found = m_ids.constFind(name);
        if (found != m_ids.constEnd())
            return found.value();
        const int id = int(m_names.size());
        m_ids.insert(name, id);
        m_names.append(name);
        return id;
    }
    const QStringList &names() const { return m_names; }

private:
    QHash<QString, int> m_ids;
    QStringList m_names;
};

QStringList lowered(const QStringList &names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : names)
        out.append(name.toLower());
    return out;
}

// counts is indexed by the same ids as names and must cover every name.
NameCounts countsByName(const QStringList &names, const std::vector<int> &counts)
{
    NameCounts out;
    out.reserve(names.size());
    for (qsizetype id = 0; id < names.size(); ++id)
        out.append({names[id], counts[id]});
    return out;
}

// The all label always comes first, followed by names in first-appearance order, skipping the all
// label itself and leaveOut. With names {A, Unknown, B} and leaveOut Unknown, the result is {all,
// A, B}.
QStringList nameSet(const QStringList &names, const QString &leaveOut)
{
    const QString all = allFilterLabel();
    QStringList out{all};
    for (const QString &name : names) {
        if (name != all && name != leaveOut)
            out.append(name);
    }
    return out;
}

struct AlbumBucket
{
    // Index of the album's first item, which later becomes its cover.
    int first = 0;
    int count = 0;
    qint64 bytes = 0;
};

} // namespace

GalleryIndex GalleryIndex::build(const QList<RawScannedItem> &scanned)
{
    GalleryIndex index;
    NameTable devices;
    NameTable folders;
    QHash<qint64, int> dayIds;
    QHash<quint64, int> albumIds;
    std::vector<AlbumBucket> buckets;
    const qsizetype n = scanned.size();
    refreshLocalZone();
    index.m_items.reserve(n);
    index.m_keys.reserve(n);
    // One start offset per item plus a closing end offset.
    index.m_nameStarts.reserve(n + 1);

    for (const RawScannedItem &raw : scanned) {
        DesktopPhotoItem item = DesktopPhotoItem::fromScanned(raw);
        Key key;
        key.ms = raw.lastModified;
        key.device = devices.idOf(item.device);
        key.folder = folders.idOf(item.folder);
        key.video = item.isVideo();
        // One shared copy of each device and folder text instead of one per file.
        item.device = devices.names()[key.device];
        item.folder = folders.names()[key.folder];
        // Days are interned in first-seen order, so m_days[dayIndex] gives the day number back.
        const qint64 day = localDayNumber(raw.lastModified);
        auto dayId = dayIds.constFind(day);
        if (dayId == dayIds.constEnd()) {
            dayId = dayIds.insert(day, int(index.m_days.size()));
            index.m_days.push_back(day);
        }
        key.dayIndex = dayId.value();

        const int itemIndex = int(index.m_items.size());
        // The device id fills the high 32 bits and the folder id the low bits. A folder name
        // shared by two devices therefore gives two albums.
        const quint64 albumKey = (quint64(quint32(key.device)) << 32) | quint32(key.folder);
        auto album = albumIds.constFind(albumKey);
        if (album == albumIds.constEnd()) {
            album = albumIds.insert(albumKey, int(buckets.size()));
            buckets.push_back({itemIndex, 0, 0});
        }
        AlbumBucket &bucket = buckets[album.value()];
        ++bucket.count;
        bucket.bytes += item.sizeBytes;

        // For names "a.jpg" and "b.png", the block is "a.jpg\0b.png\0" with starts 0 and 6.
        index.m_nameStarts.push_back(index.m_nameBlock.size());
        index.m_nameBlock += item.fileName.toLower();
        index.m_nameBlock += QChar(0);
        index.m_keys.push_back(key);
        index.m_items.append(std::move(item));
    }

    // The closing offset (12 in that example) lets m_nameStarts[i + 1] work for the last item.
    index.m_nameStarts.push_back(index.m_nameBlock.size());
    index.m_devices = devices.names();
    index.m_folders = folders.names();
    index.m_lowerDevices = lowered(index.m_devices);
    index.m_lowerFolders = lowered(index.m_folders);
    index.m_dayTexts.reserve(qsizetype(index.m_days.size()));
    for (const qint64 day : index.m_days)
        index.m_dayTexts.append(searchDateText(QDate::fromJulianDay(day)));

    std::vector<int> deviceCounts(index.m_devices.size(), 0);
    std::vector<int> folderCounts(index.m_folders.size(), 0);
    for (const Key &key : index.m_keys) {
        ++deviceCounts[key.device];
        ++folderCounts[key.folder];
    }
    index.m_deviceCounts = countsByName(index.m_devices, deviceCounts);
    index.m_folderCounts = countsByName(index.m_folders, folderCounts);
    // The device choices leave out the unknown-device name.
    index.m_deviceNames = nameSet(index.m_devices, unknownDeviceName());
    index.m_folderNames = nameSet(index.m_folders, QString());

    index.m_albums.reserve(qsizetype(buckets.size()));
    for (const AlbumBucket &bucket : buckets) {
        const DesktopPhotoItem &cover = index.m_items[bucket.first];
        index.m_albums.append({cover.folder, parentFolderPath(cover.file), cover.device, cover.isCustom, bucket.count,
                               bucket.bytes, cover});
    }
    // Largest album first. The stable sort keeps first-appearance order among equal counts.
    std::stable_sort(index.m_albums.begin(), index.m_albums.end(),
                     [](const DesktopAlbumFolder &a, const DesktopAlbumFolder &b) { return a.itemCount > b.itemCount; });
    return index;
}

std::vector<char> GalleryIndex::namesEqualTo(const QStringList &lowerNames, const QString &selected) const
{
    // An empty result means "no restriction". A name that exists nowhere gives all zeros, so no
    // item passes.
    if (selected == allFilterLabel())
        return {};
    const QString wanted = selected.toLower();
    std::vector<char> equal(lowerNames.size(), 0);
    for (qsizetype id = 0; id < lowerNames.size(); ++id)
        equal[id] = lowerNames[id] == wanted;
    return equal;
}

// What one filter asks of an item, worked out once per id: devices, folders and days are few.
struct GalleryIndex::Matcher
{
    std::vector<char> deviceOk; // empty: every device
    std::vector<char> folderOk; // empty: every folder
    MediaTypeFilter type = MediaTypeFilter::All;
    QString search;
    std::vector<char> deviceHit;
    std::vector<char> folderHit;
    std::vector<char> dayHit;

    // nameHit(i) tells whether item i's lower-cased file name holds the search text.
    template<typename NameHit>
    bool passes(const Key &key, int i, const NameHit &nameHit) const
    {
        // Cheap id lookups run first. The search then passes on any of device, folder, day text or
        // file name.
        if ((!deviceOk.empty() && !deviceOk[key.device]) || (!folderOk.empty() && !folderOk[key.folder]))
            return false;
        if ((type == MediaTypeFilter::Image && key.video) || (type == MediaTypeFilter::Video && !key.video))
            return false;
        return search.isEmpty() || deviceHit[key.device] || folderHit[key.folder] || dayHit[key.dayIndex] || nameHit(i);
    }
};

GalleryIndex::Matcher GalleryIndex::matcherFor(const GalleryFilter &filter) const
{
    Matcher matcher;
    matcher.deviceOk = namesEqualTo(m_lowerDevices, filter.device);
    matcher.folderOk = namesEqualTo(m_lowerFolders, filter.folder);
    matcher.type = parseMediaType(filter.mediaType);
    matcher.search = normalizedSearch(filter.searchQuery);
    const auto contains = [&](const QStringList &texts) {
        std::vector<char> hit(texts.size(), 0);
        // With an empty search the hit vectors stay zero, and passes() short-circuits before
        // reading them.
        if (!matcher.search.isEmpty()) {
            for (qsizetype id = 0; id < texts.size(); ++id)
                hit[id] = texts[id].contains(matcher.search);
        }
        return hit;
    };
    matcher.deviceHit = contains(m_lowerDevices);
    matcher.folderHit = contains(m_lowerFolders);
    matcher.dayHit = contains(m_dayTexts);
    return matcher;
}

std::vector<char> GalleryIndex::fileNamesContaining(const QString &search) const
{
    std::vector<char> hit(m_keys.size(), 0);
    // A search without NUL can never span two names, so each match lies inside one item. A search
    // containing NUL is refused outright.
    if (search.contains(QChar(0)))
        return hit;
    const QStringView block(m_nameBlock);
    qsizetype from = 0;
    size_t item = 0;
    while (from < block.size()) {
        const qsizetype at = block.indexOf(search, from);
        if (at < 0)
            break;
        // Matches come in increasing order, so item only moves forward. With starts 0, 6 and 12, a
        // match at 8 lands in item 1.
        while (m_nameStarts[item + 1] <= at)
            ++item;
        hit[item] = 1;
        from = m_nameStarts[item + 1]; // the next name: one hit per item is enough
    }
    return hit;
}

QList<int> GalleryIndex::filter(const GalleryFilter &filter) const
{
    const Matcher matcher = matcherFor(filter);
    // Without a search, no name block scan is done and hasName is never called.
    const std::vector<char> nameHit = matcher.search.isEmpty() ? std::vector<char>() : fileNamesContaining(matcher.search);
    const auto hasName = [&](int i) { return nameHit[i] != 0; };
    QList<int> passing;
    passing.reserve(m_items.size());
    const int n = int(m_keys.size());
    for (int i = 0; i < n; ++i) {
        if (matcher.passes(m_keys[i], i, hasName))
            passing.append(i);
    }
    return passing;
}

QList<int> GalleryIndex::filterWithin(const GalleryFilter &filter, const QList<int> &candidates) const
{
    const Matcher matcher = matcherFor(filter);
    const QStringView block(m_nameBlock);
    // The slice excludes the trailing NUL: starts 6 and 12 give a length of 5. This checks only
    // the candidates instead of scanning the whole block, and keeps the candidates' order.
    const auto hasName = [&](int i) {
        return block.sliced(m_nameStarts[i], m_nameStarts[i + 1] - m_nameStarts[i] - 1).contains(matcher.search);
    };
    QList<int> passing;
    for (const int i : candidates) {
        if (matcher.passes(m_keys[i], i, hasName))
            passing.append(i);
    }
    return passing;
}

} // namespace nv
