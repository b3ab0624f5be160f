/*
 * Loads the media library by scanning the primary root plus the custom folders, builds a
 * GalleryIndex on the thread pool, and publishes it. From the published index it keeps the passing
 * item indices, a display window of them, and the day groups and month sections of that window.
 * Each filter setter runs refilter, then regroup, then notify; notify emits one signal for each
 * dirty flag and then changed(). A generation counter lets only the newest load publish, and
 * dispose bumps it. Watcher changes and received files share one single-shot timer, so a burst of
 * them ends in one quiet reload of the primary root.
 */
#include "DesktopGalleryProvider.h"

#include "services/storage/DesktopStorageService.h"
#include "services/storage/MediaScanner.h"
#include "state/GalleryGrouping.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>

namespace nv {

namespace {
const QString kLog = QStringLiteral("[DesktopGalleryProvider] ");
const QString kWatchLog = QStringLiteral("[LiveWatcher] ");

// If a name repeats in counts, the map keeps the last count, because insert overwrites.
QVariantMap toVariantMap(const NameCounts &counts)
{
    QVariantMap map;
    for (const auto &[name, count] : counts)
        map.insert(name, count);
    return map;
}

// Exceptions that do not derive from std::exception are logged as "unknown error".
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

DesktopGalleryProvider::DesktopGalleryProvider(QObject *parent)
    : DesktopGalleryProvider(Options(), parent)
{
}

DesktopGalleryProvider::DesktopGalleryProvider(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // The timer is single-shot so each scheduleReload arms exactly one reload; restarting it
    // replaces a reload that is still pending.
    m_reloadTimer.setSingleShot(true);
    connect(&m_reloadTimer, &QTimer::timeout, this, &DesktopGalleryProvider::onReloadTimer);
}

// dispose returns early once it has run, so calling it before destruction is harmless.
DesktopGalleryProvider::~DesktopGalleryProvider() { dispose(); }

// --- Load ------------------------------------------------------------------------------------------

QCoro::Task<> DesktopGalleryProvider::loadGallery(QString path, bool showLoadingIndicator)
{
    if (m_disposed)
        co_return;
    // self turns null if the provider is destroyed while this coroutine is suspended at a
    // co_await.
    QPointer<DesktopGalleryProvider> self(this);
    // Example: load A takes generation 5, then load B takes 6. When A's scan returns, 5 != 6, so A
    // stops without publishing and without clearing m_isLoading; B is left to clear it. dispose
    // also increments the counter.
    const quint64 generation = ++m_loadGeneration;
    m_primaryRootPath = path;
    if (showLoadingIndicator) {
        m_isLoading = true;
        notify();
    }
    std::exception_ptr failure;
    try {
        // The custom folders are read first because buildRoots reads m_customFolders. A throw from
        // storage, scanning or indexing lands in the catch and leaves m_index as it was.
        m_customFolders = DesktopStorageService::getCustomFolders();
        const QList<ScanRoot> roots = buildRoots(path);
        // The watchers run while the scan is in flight, so a change made during the scan schedules
        // another reload.
        setupDirectoryWatchers(roots);
        auto scanning = scanRoots(roots);
        const QList<RawScannedItem> scanned = co_await scanning;
        if (!self || generation != m_loadGeneration)
            co_return;
        // The scanned list is captured by value, and GalleryIndex::build runs on the global thread
        // pool rather than on the calling thread.
        QFuture<GalleryIndex> indexing = QtConcurrent::run([scanned] { return GalleryIndex::build(scanned); });
        GalleryIndex index = co_await indexing;
        if (!self || generation != m_loadGeneration)
            co_return;
        // Publishing comes only after both generation checks, so a superseded index is never
        // installed.
        publish(std::move(index));
    } catch (...) {
        failure = std::current_exception();
    }
    // This check also covers the failure path: a superseded or destroyed load neither logs nor
    // clears the loading flag.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (failure)
        qWarning().noquote() << kLog + QStringLiteral("Load of %1 failed, keeping the previous library: %2")
                                           .arg(path, errorText(failure));
    // m_isLoading is cleared even when no indicator was requested. This notify also emits the
    // libraryChanged and groupsChanged that publish marked dirty.
    m_isLoading = false;
    notify();
}

void DesktopGalleryProvider::requestLoad(const QString &path, bool showLoadingIndicator)
{
    // This starter is for callers that cannot await; the task's completion is not observed here.
    loadGallery(path, showLoadingIndicator);
}

QList<ScanRoot> DesktopGalleryProvider::buildRoots(const QString &path) const
{
    QList<ScanRoot> roots;
    // The primary root comes first and is marked non-custom. An empty or missing primary path
    // leaves only the custom folders. A custom folder equal to the primary path is skipped so it
    // is not scanned twice, and folders that no longer exist are dropped without notice.
    if (!path.isEmpty() && QFileInfo(path).isDir())
        roots.append({path, false});
    for (const QString &folder : m_customFolders) {
        if (folder != path && QFileInfo(folder).isDir())
            roots.append({folder, true});
    }
    return roots;
}

QCoro::Task<QList<RawScannedItem>> DesktopGalleryProvider::scanRoots(QList<ScanRoot> roots)
{
    // An injected scanner, when set, replaces the storage service's scan completely.
    if (m_options.scan) {
        auto scanning = m_options.scan(std::move(roots));
        co_return co_await scanning;
    }
    auto scanning = DesktopStorageService::scanMediaFilesFast(std::move(roots));
    co_return co_await scanning;
}

void DesktopGalleryProvider::publish(GalleryIndex index)
{
    m_index = std::move(index);
    // The old m_passing indices refer to the previous index, so clearing m_passingFilter stops
    // narrowsPassing from reusing them.
    m_passingFilter.reset();
    const QString all = allFilterLabel();
    // A selected folder or device that no longer exists in the new library falls back to the all
    // label instead of leaving the filter matching nothing.
    if (!m_index.folderNames().contains(m_filter.folder))
        m_filter.folder = all;
    if (!m_index.deviceNames().contains(m_filter.device))
        m_filter.device = all;
    // publish emits nothing itself; the dirty flags set here and in regroup are flushed by the
    // caller's notify.
    m_libraryDirty = true;
    resetWindowAndRegroup();
}

// --- Custom folders --------------------------------------------------------------------------------

QCoro::Task<bool> DesktopGalleryProvider::addCustomFolder(QString path)
{
    if (m_disposed || path.isEmpty() || !QFileInfo(path).isDir())
        co_return false;
    QPointer<DesktopGalleryProvider> self(this);
    notify();
    try {
        DesktopStorageService::addCustomFolder(path);
        // Without a primary root there is no reload: the folder is stored, but the library stays
        // as it is until the next load.
        if (!m_primaryRootPath.isEmpty()) {
            auto loading = loadGallery(m_primaryRootPath, true);
            co_await loading;
            // loadGallery catches and logs its own failures, so true can come back even when the
            // reload did not publish.
            if (!self)
                co_return false;
        }
    } catch (...) {
        if (self) {
            qWarning().noquote() << kLog + QStringLiteral("Adding the folder %1 failed: %2").arg(path, errorText(std::current_exception()));
            notify();
        }
        co_return false;
    }
    notify();
    co_return true;
}

QCoro::Task<bool> DesktopGalleryProvider::removeCustomFolder(QString path)
{
    if (m_disposed)
        co_return false;
    QPointer<DesktopGalleryProvider> self(this);
    try {
        DesktopStorageService::removeCustomFolder(path);
        if (!m_primaryRootPath.isEmpty()) {
            auto loading = loadGallery(m_primaryRootPath, true);
            // The result is true once storing succeeded, whatever the reload did.
            co_await loading;
        }
    } catch (...) {
        if (self)
            qWarning().noquote() << kLog + QStringLiteral("Removing the folder %1 failed: %2").arg(path, errorText(std::current_exception()));
        co_return false;
    }
    co_return true;
}

void DesktopGalleryProvider::requestAddCustomFolder(const QString &path) { addCustomFolder(path); }

void DesktopGalleryProvider::requestRemoveCustomFolder(const QString &path) { removeCustomFolder(path); }

// --- Filters, window and grid ----------------------------------------------------------------------

QList<DesktopPhotoItem> DesktopGalleryProvider::filteredItems() const
{
    // The list is built on the first call after refilter clears the cache, then returned from the
    // cache until the next refilter.
    if (!m_filteredItems) {
        QList<DesktopPhotoItem> items;
        items.reserve(m_passing.size());
        for (const int index : m_passing)
            items.append(m_index.items()[index]);
        m_filteredItems = std::move(items);
    }
    return *m_filteredItems;
}

int DesktopGalleryProvider::filteredIndexOf(const QString &file) const
{
    // This is a linear scan over the passing items. An absent file and the first item both give 0.
    for (qsizetype i = 0; i < m_passing.size(); ++i) {
        if (m_index.items()[m_passing[i]].file == file)
            return int(i);
    }
    return 0;
}

QVariantMap DesktopGalleryProvider::deviceCountMap() const { return toVariantMap(m_index.deviceCounts()); }

QVariantList DesktopGalleryProvider::monthSectionList() const
{
    QVariantList list;
    for (const DesktopMonthSection &section : m_sections) {
        // Each section becomes one map with the five keys listed in the header.
        list.append(QVariantMap{{QStringLiteral("year"), section.year},
                                {QStringLiteral("month"), section.month},
                                {QStringLiteral("label"), section.label},
                                {QStringLiteral("startGroupIndex"), section.startGroupIndex},
                                {QStringLiteral("itemCount"), section.itemCount}});
    }
    return list;
}

QVariantMap DesktopGalleryProvider::folderCountMap() const { return toVariantMap(m_index.folderCounts()); }

// Typing a search further only narrows it: the items that passed before are the only candidates.
bool DesktopGalleryProvider::narrowsPassing(const GalleryFilter &filter) const
{
    // Looking at each candidate costs more per item than one scan of all names: only worth it for a few.
    if (!m_passingFilter || m_passing.size() * 4 > m_index.size())
        return false;
    // Example: 1000 items with 200 passing gives 800 <= 1000, so narrowing is allowed; with 300
    // passing, 1200 > 1000 forces a full filter. Search "ca" followed by "cat", with the same
    // device, folder and type, narrows. An empty earlier search never narrows.
    const GalleryFilter &before = *m_passingFilter;
    const QString searchBefore = normalizedSearch(before.searchQuery);
    return before.device == filter.device && before.folder == filter.folder && before.mediaType == filter.mediaType
        && !searchBefore.isEmpty() && normalizedSearch(filter.searchQuery).contains(searchBefore);
}

void DesktopGalleryProvider::refilter()
{
    // filterWithin tests only the current m_passing indices as candidates, so its result is a
    // subset of them.
    m_passing = narrowsPassing(m_filter) ? m_index.filterWithin(m_filter, m_passing) : m_index.filter(m_filter);
    // The filter is remembered so the next change can test for narrowing; the cached item copies
    // are now stale and are dropped.
    m_passingFilter = m_filter;
    m_filteredItems.reset();
}

void DesktopGalleryProvider::regroup()
{
    // groupWindow takes at most m_displayLimit passing items in the current sort order and uses
    // today for the day labels; groups and sections are replaced together.
    GroupedWindow grouped = groupWindow(m_index, m_passing, m_displayLimit, m_sortOldestFirst, today());
    m_groups = std::move(grouped.groups);
    m_sections = std::move(grouped.sections);
    m_groupsDirty = true;
}

void DesktopGalleryProvider::resetWindowAndRegroup()
{
    refilter();
    // Any filter change shrinks the window back to one page of 400 items.
    m_displayLimit = kPageSize;
    regroup();
}

void DesktopGalleryProvider::loadMore()
{
    // Example: with 900 passing items the limit goes 400, then 800, then 1200, and at 1200 >= 900
    // further calls do nothing. The flag is set and cleared within this call, so it is already
    // false when notify runs.
    if (m_isLoadingMore || m_displayLimit >= filteredCount())
        return;
    m_isLoadingMore = true;
    m_displayLimit += kPageSize;
    regroup();
    m_isLoadingMore = false;
    notify();
}

void DesktopGalleryProvider::setMediaType(const QString &type)
{
    if (type == m_filter.mediaType)
        return;
    m_filter.mediaType = type;
    resetWindowAndRegroup();
    notify();
}

void DesktopGalleryProvider::setSearchQuery(const QString &text)
{
    if (text == m_filter.searchQuery)
        return;
    m_filter.searchQuery = text;
    resetWindowAndRegroup();
    notify();
}

void DesktopGalleryProvider::clearSearch()
{
    if (m_filter.searchQuery.isEmpty())
        return;
    m_filter.searchQuery.clear();
    resetWindowAndRegroup();
    notify();
}

void DesktopGalleryProvider::selectDevice(const QString &name)
{
    if (name == m_filter.device)
        return;
    m_filter.device = name;
    resetWindowAndRegroup();
    notify();
}

void DesktopGalleryProvider::selectFolder(const QString &name)
{
    if (name == m_filter.folder)
        return;
    m_filter.folder = name;
    resetWindowAndRegroup();
    notify();
}

void DesktopGalleryProvider::toggleSortOrder()
{
    // The passing set is the same in either order, so only the window resets and the groups are
    // rebuilt; there is no refilter.
    m_sortOldestFirst = !m_sortOldestFirst;
    m_displayLimit = kPageSize;
    regroup();
    notify();
}

void DesktopGalleryProvider::zoomInGrid()
{
    // Columns stay between 3 and 7; zooming in means fewer, larger columns.
    if (m_gridColumns <= kMinColumns)
        return;
    --m_gridColumns;
    m_gridDirty = true;
    notify();
}

void DesktopGalleryProvider::zoomOutGrid()
{
    if (m_gridColumns >= kMaxColumns)
        return;
    ++m_gridColumns;
    m_gridDirty = true;
    notify();
}

QDate DesktopGalleryProvider::today() const
{
    const QDateTime now = m_options.now ? m_options.now() : QDateTime::currentDateTime();
    // The injected clock lets tests fix "today"; converting to local time makes the day labels
    // follow the local date.
    return now.toLocalTime().date();
}

void DesktopGalleryProvider::notify()
{
    // Once disposed, no signal is emitted at all.
    if (m_disposed)
        return;
    if (m_libraryDirty)
        emit libraryChanged();
    if (m_groupsDirty)
        emit groupsChanged();
    if (m_gridDirty)
        emit gridColumnsChanged();
    // The flags are cleared after emitting so each specific signal fires once per change;
    // changed() fires on every call.
    m_libraryDirty = m_groupsDirty = m_gridDirty = false;
    emit changed();
}

// --- Live watching ---------------------------------------------------------------------------------

// Watchers of roots that stay are kept as they are (they already follow new subfolders), so a reload
// leaves no moment in which changes go unseen; the others stop and new roots start.
void DesktopGalleryProvider::setupDirectoryWatchers(const QList<ScanRoot> &roots)
{
    // kept collects the watchers for this set of roots and becomes m_watchers at the end.
    QMap<QString, RecursiveFolderWatcher *> kept;
    for (const ScanRoot &root : roots) {
        // take removes the entry, so whatever remains in m_watchers belongs to roots that left,
        // and stopWatchers deletes those. A watcher that watches zero folders is replaced with a
        // fresh one.
        RecursiveFolderWatcher *watcher = m_watchers.take(root.path);
        if (watcher && watcher->watchedFolderCount() > 0) {
            kept.insert(root.path, watcher);
            continue;
        }
        delete watcher;
        RecursiveFolderWatcher::Options options;
        options.maxFolders = m_options.maxWatchedFoldersPerRoot;
        options.skipFolder = isExcludedFolderName;
        watcher = new RecursiveFolderWatcher(options, this);
        QString error;
        // A failed start is logged and the watcher deleted; that root is still scanned but goes
        // unwatched.
        if (!watcher->start(root.path, &error)) {
            qWarning().noquote() << kWatchLog + QStringLiteral("Could not start watcher on %1: %2").arg(root.path, error);
            delete watcher;
            continue;
        }
        const QString path = root.path;
        connect(watcher, &RecursiveFolderWatcher::changed, this, &DesktopGalleryProvider::onFolderChanged);
        // path is captured by value, so the message names the root even after the loop moves on.
        connect(watcher, &RecursiveFolderWatcher::error, this, [path](const QString &message) {
            qWarning().noquote() << kWatchLog + QStringLiteral("Watch error on %1: %2").arg(path, message);
        });
        kept.insert(root.path, watcher);
    }
    stopWatchers();
    m_watchers = kept;
}

bool DesktopGalleryProvider::watchersReady() const
{
    // With no watchers, all_of returns true.
    return std::all_of(m_watchers.cbegin(), m_watchers.cend(), [](const RecursiveFolderWatcher *w) { return w->isReady(); });
}

void DesktopGalleryProvider::stopWatchers()
{
    // The watchers are owned here through raw pointers and deleted, not just disconnected.
    qDeleteAll(m_watchers);
    m_watchers.clear();
}

void DesktopGalleryProvider::onFolderChanged(RecursiveFolderWatcher::ChangeKind kind, const QString &path)
{
    if (m_disposed)
        return;
    // Only the kind and path of the latest change are kept, and only for the log line.
    m_lastChangeKind = kind;
    m_lastChangePath = path;
    scheduleReload(m_options.reloadAfterChangeMs, true);
}

void DesktopGalleryProvider::notifyFileReceived(const QString &label, const QString &file)
{
    // The reload rescans every root, so the label and file are not needed.
    Q_UNUSED(label)
    Q_UNUSED(file)
    if (m_disposed)
        return;
    // false suppresses the timer's change log line. notify emits changed() at once, before the
    // reload.
    scheduleReload(m_options.reloadAfterReceivedMs, false);
    notify();
}

void DesktopGalleryProvider::scheduleReload(int delayMs, bool fromFolderChange)
{
    // Example: a folder change at t=0 (1500 ms) followed by a file received at t=500 (1000 ms)
    // gives one reload at t=1500, without the watch log line.
    m_reloadTimer.stop();
    m_reloadForFolderChange = fromFolderChange;
    m_reloadTimer.start(delayMs);
}

void DesktopGalleryProvider::onReloadTimer()
{
    if (m_reloadForFolderChange)
        qInfo().noquote() << kWatchLog + QStringLiteral("Multi-folder change detected (%1): %2")
                                            .arg(int(m_lastChangeKind))
                                            .arg(m_lastChangePath);
    // The reload is quiet: no loading indicator is shown.
    if (m_primaryRootPath.isEmpty() || m_disposed)
        return;
    loadGallery(m_primaryRootPath, false);
}

void DesktopGalleryProvider::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Bumping the generation makes any load still in flight drop its result at its next check.
    ++m_loadGeneration;
    stopWatchers();
    m_reloadTimer.stop();
}

} // namespace nv
