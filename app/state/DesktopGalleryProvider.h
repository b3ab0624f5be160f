#pragma once

#include "models/DesktopAlbumFolder.h"
#include "models/DesktopGalleryGroup.h"
#include "models/DesktopMonthSection.h"
#include "models/DesktopPhotoItem.h"
#include "models/RawScannedItem.h"
#include "models/ScanRoot.h"
#include "services/platform/RecursiveFolderWatcher.h"
#include "state/GalleryIndex.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace nv {

// The in-memory media library behind the gallery screens: loads the backup folder and the custom folders,
// keeps the filter, search, sort, grid and paging state of the timeline, derives the labelled day groups
// and month sections of the display window, the albums, and follows the disk by itself (folder watchers
// and received files schedule one quiet reload). Observers redraw on changed(); the lists it hands out are
// replaced as a whole, never changed in place.
class DesktopGalleryProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY changed)
    Q_PROPERTY(QString primaryRootPath READ primaryRootPath NOTIFY changed)
    Q_PROPERTY(QStringList customFolders READ customFolders NOTIFY changed)
    Q_PROPERTY(int displayLimit READ displayLimit NOTIFY changed)
    Q_PROPERTY(QString selectedFolder READ selectedFolder WRITE selectFolder NOTIFY changed)
    Q_PROPERTY(QString selectedDevice READ selectedDevice WRITE selectDevice NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY changed)
    Q_PROPERTY(QString mediaType READ mediaType WRITE setMediaType NOTIFY changed)
    Q_PROPERTY(bool sortOldestFirst READ sortOldestFirst NOTIFY changed)
    Q_PROPERTY(int gridColumns READ gridColumns NOTIFY changed)
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY changed)
    Q_PROPERTY(QStringList availableDevices READ availableDevices NOTIFY changed)
    Q_PROPERTY(QStringList availableFolders READ availableFolders NOTIFY changed)
    Q_PROPERTY(QVariantMap deviceCounts READ deviceCountMap NOTIFY changed)
    Q_PROPERTY(QVariantMap folderCounts READ folderCountMap NOTIFY changed)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
    Q_PROPERTY(int albumCount READ albumCount NOTIFY changed)
    Q_PROPERTY(int filteredCount READ filteredCount NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QVariantList monthSections READ monthSectionList NOTIFY changed)

public:
    using Clock = std::function<QDateTime()>;
    using Scanner = std::function<QCoro::Task<QList<RawScannedItem>>(QList<ScanRoot>)>;

    // The defaults are the application's; tests shorten the delays and fix the clock.
    struct Options
    {
        int reloadAfterChangeMs = 1500;
        int reloadAfterReceivedMs = 1000;
        Clock now;        // "today" of the day labels; the system clock when empty
        Scanner scan;     // the media scan; DesktopStorageService::scanMediaFilesFast when empty
        int maxWatchedFoldersPerRoot = 65536;
    };
    static constexpr int kPageSize = 400;
    static constexpr int kMinColumns = 3;
    static constexpr int kMaxColumns = 7;

    explicit DesktopGalleryProvider(QObject *parent = nullptr);
    DesktopGalleryProvider(Options options, QObject *parent);
    ~DesktopGalleryProvider() override;

    const QList<DesktopPhotoItem> &allItems() const { return m_index.items(); }
    const QList<DesktopGalleryGroup> &groups() const { return m_groups; }
    const QList<DesktopAlbumFolder> &albums() const { return m_index.albums(); }
    const QList<DesktopMonthSection> &monthSections() const { return m_sections; }
    QStringList customFolders() const { return m_customFolders; }
    bool isLoading() const { return m_isLoading; }
    QString primaryRootPath() const { return m_primaryRootPath; }
    int displayLimit() const { return m_displayLimit; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    QString selectedFolder() const { return m_filter.folder; }
    QString selectedDevice() const { return m_filter.device; }
    QString searchQuery() const { return m_filter.searchQuery; }
    QString mediaType() const { return m_filter.mediaType; }
    bool sortOldestFirst() const { return m_sortOldestFirst; }
    int gridColumns() const { return m_gridColumns; }
    bool isWatching() const { return !m_watchers.isEmpty(); }
    // The roots of the last load that are being watched.
    QStringList watchedRoots() const { return m_watchers.keys(); }
    // Every watcher has listed its tree and follows all of it.
    bool watchersReady() const;

    // The items that pass the filters, in library order. Made once per filter change and shared after.
    QList<DesktopPhotoItem> filteredItems() const;
    int filteredCount() const { return int(m_passing.size()); }
    // Position of the item with this file in filteredItems(), 0 when it is not there (the viewer opens there).
    Q_INVOKABLE int filteredIndexOf(const QString &file) const;
    int totalCount() const { return int(m_index.size()); }
    int albumCount() const { return int(m_index.albums().size()); }
    bool hasMore() const { return m_displayLimit < filteredCount(); }
    // "Tất cả" first, then the names in order of first appearance (no "Thiết bị" among devices).
    QStringList availableDevices() const { return m_index.deviceNames(); }
    QStringList availableFolders() const { return m_index.folderNames(); }
    // Items per device ("Thiết bị" included) and per folder name over the whole library.
    const NameCounts &deviceCounts() const { return m_index.deviceCounts(); }
    const NameCounts &folderCounts() const { return m_index.folderCounts(); }
    QVariantMap deviceCountMap() const;
    // The month sections for the scrubber: {year, month, label, startGroupIndex, itemCount} each.
    QVariantList monthSectionList() const;
    QVariantMap folderCountMap() const;

    // Loads the library with path as the primary root and publishes it. Of overlapping loads the last one
    // started wins: one that finishes after a newer load has started publishes nothing.
    QCoro::Task<> loadGallery(QString path, bool showLoadingIndicator = true);
    // Stores an existing folder as a custom folder and reloads; false when the path is not an existing folder
    // or storing it failed (logged).
    QCoro::Task<bool> addCustomFolder(QString path);
    // Forgets a custom folder and reloads; false when that failed (logged).
    QCoro::Task<bool> removeCustomFolder(QString path);

    // Starters for the screens, which cannot await.
    Q_INVOKABLE void requestLoad(const QString &path, bool showLoadingIndicator = true);
    Q_INVOKABLE void requestAddCustomFolder(const QString &path);
    Q_INVOKABLE void requestRemoveCustomFolder(const QString &path);

    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void setMediaType(const QString &type);
    Q_INVOKABLE void setSearchQuery(const QString &text);
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void selectDevice(const QString &name);
    Q_INVOKABLE void selectFolder(const QString &name);
    Q_INVOKABLE void toggleSortOrder();
    Q_INVOKABLE void zoomInGrid();
    Q_INVOKABLE void zoomOutGrid();

    // A sync transfer completed: one quiet reload 1 s later, unless another notification replaces it.
    // file is where the transfer stored the file (see receivedFilePath); the reload brings it in.
    Q_INVOKABLE void notifyFileReceived(const QString &label, const QString &file);
    // A watcher saw a change under a root: one quiet reload 1.5 s later, unless another notification
    // replaces it.
    void onFolderChanged(RecursiveFolderWatcher::ChangeKind kind, const QString &path);

    // Stops the watchers and the reload timer; no notification follows.
    void dispose();

signals:
    void changed();
    // Emitted just before changed() when groups and month sections were replaced.
    void groupsChanged();
    // Emitted just before changed() when a load replaced the items and albums.
    void libraryChanged();
    // Emitted just before changed() when gridColumns changed.
    void gridColumnsChanged();

private:
    QCoro::Task<QList<RawScannedItem>> scanRoots(QList<ScanRoot> roots);
    QList<ScanRoot> buildRoots(const QString &path) const;
    void setupDirectoryWatchers(const QList<ScanRoot> &roots);
    void stopWatchers();
    void publish(GalleryIndex index);
    bool narrowsPassing(const GalleryFilter &filter) const;
    void refilter();
    void regroup();
    void resetWindowAndRegroup();
    void scheduleReload(int delayMs, bool fromFolderChange);
    void onReloadTimer();
    void notify();
    QDate today() const;

    Options m_options;
    GalleryIndex m_index;
    QList<int> m_passing; // indices of the items that pass the filters, library order
    std::optional<GalleryFilter> m_passingFilter; // the filter m_passing was made with, on this index
    mutable std::optional<QList<DesktopPhotoItem>> m_filteredItems;
    QList<DesktopGalleryGroup> m_groups;
    QList<DesktopMonthSection> m_sections;
    QStringList m_customFolders;
    bool m_isLoading = false;
    QString m_primaryRootPath;
    int m_displayLimit = kPageSize;
    bool m_isLoadingMore = false;
    GalleryFilter m_filter;
    bool m_sortOldestFirst = false;
    int m_gridColumns = 5;
    QMap<QString, RecursiveFolderWatcher *> m_watchers;
    QTimer m_reloadTimer;
    bool m_reloadForFolderChange = false;
    RecursiveFolderWatcher::ChangeKind m_lastChangeKind = RecursiveFolderWatcher::ChangeKind::Modified;
    QString m_lastChangePath;
    quint64 m_loadGeneration = 0;
    bool m_groupsDirty = false;
    bool m_libraryDirty = false;
    bool m_gridDirty = false;
    bool m_disposed = false;
};

} // namespace nv
