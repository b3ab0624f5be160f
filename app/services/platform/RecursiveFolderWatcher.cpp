/*
 * Watches a folder tree by placing one QFileSystemWatcher watch on each folder and keeping, for
 * each watched folder, a sorted list of its entry-name hashes. start lists and watches the root at
 * once, then walks the rest on the global thread pool; onWalkFinished adds those watches only if
 * no stop or restart has bumped the generation meanwhile. Each directoryChanged signal relists
 * that folder, compares hashes with its snapshot to classify the change, and walks any new
 * subfolder on the spot within the remaining budget. The snapshot map is both the set of watched
 * folders and the count held against maxFolders.
 */
#include "RecursiveFolderWatcher.h"

// The POSIX backend: one inotify watch per folder (QFileSystemWatcher), listings read with readdir. A
// Windows backend would watch the whole tree through ReadDirectoryChangesW behind the same class.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QHash>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace nv {

namespace {

using SkipFolder = std::function<bool(const QString &)>;

struct FolderListing
{
    QString path;
    bool ok = false;
    QStringList names;          // kept only when asked: to name the entry a change added
    // Sorted so onFolderChanged can test for an old name with binary_search; snapshots keep only
    // these hashes.
    std::vector<size_t> hashes; // of every entry's name, sorted: enough to tell what kind of change happened
    QStringList subfolders;     // full paths of the folders to enter
};

struct WalkResult
{
    std::vector<FolderListing> folders;
    bool capped = false;
};

// Avoids a doubled slash at the filesystem root: ("/", "a") gives "/a" and ("/r", "a") gives
// "/r/a".
QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Skipping these keeps them out of the hashes and out of the walk.
bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Links are not followed, as the media scan does not follow them.
bool isRealFolder(DIR *dir, const dirent *entry)
{
    // Some filesystems report DT_UNKNOWN; then fstatat on the open folder decides without
    // following a link. A link reported as DT_LNK is never treated as a folder.
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat info;
    return ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

FolderListing listFolder(const QString &path, const SkipFolder &skip, bool keepNames)
{
    FolderListing listing;
    listing.path = path;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return listing;
    listing.ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        listing.hashes.push_back(qHash(name));
        if (keepNames)
            listing.names.append(name);
        if (isRealFolder(dir, entry) && !(skip && skip(name)))
            listing.subfolders.append(childPath(path, name));
    }
    ::closedir(dir);
    std::sort(listing.hashes.begin(), listing.hashes.end());
    return listing;
}

// Breadth first, so that a cap leaves the shallow folders watched.
WalkResult walkTree(const QString &top, const SkipFolder &skip, qsizetype maxFolders)
{
    WalkResult result;
    std::deque<QString> pending{top};
    while (!pending.empty()) {
        // The cap is checked before each listing, so at most maxFolders folders are listed. capped
        // is set only when folders were still waiting; with maxFolders 0 and a pending top, it
        // caps at once.
        if (qsizetype(result.folders.size()) >= maxFolders) {
            result.capped = true;
            break;
        }
        FolderListing listing = listFolder(pending.front(), skip, false);
        pending.pop_front();
        // An unreadable folder is dropped together with its whole subtree and does not count
        // towards the cap.
        if (!listing.ok)
            continue;
        pending.insert(pending.end(), listing.subfolders.cbegin(), listing.subfolders.cend());
        result.folders.push_back(std::move(listing));
    }
    return result;
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    // The trailing slash keeps siblings apart: "/a/bc" is not below "/a/b".
    return path == folder || path.startsWith(childPath(folder, QString()));
}

} // namespace

struct RecursiveFolderWatcher::Private
{
    RecursiveFolderWatcher *q = nullptr;
    Options options;
    QString root;
    QFileSystemWatcher *system = nullptr;
    QHash<QString, std::vector<size_t>> snapshots; // one per watched folder
    QFutureWatcher<WalkResult> walker;
    // Bumped by every start and stop; a finished walk is used only if it still carries the current
    // value.
    quint64 generation = 0;
    bool ready = false;
    bool capReported = false;

    void reportCap()
    {
        if (capReported)
            return;
        capReported = true;
        emit q->error(QStringLiteral("watch limit reached: %1 folders watched, changes deeper in the tree are "
                                     "not followed")
                          .arg(snapshots.size()));
    }

    // False when the cap is reached or the system refuses another watch; a folder that has gone since
    // it was listed is passed over.
    bool watch(const QString &folder, std::vector<size_t> hashes)
    {
        // An already watched folder keeps its old snapshot, and the new hashes are dropped.
        if (snapshots.contains(folder))
            return true;
        if (snapshots.size() >= options.maxFolders) {
            reportCap();
            return false;
        }
        if (!system->addPath(folder)) {
            if (!QFileInfo(folder).isDir())
                return true;
            // The folder was just listed, so the refusal is the system's limit on watches.
            reportCap();
            return false;
        }
        snapshots.insert(folder, std::move(hashes));
        return true;
    }

    void watchAll(WalkResult &walk)
    {
        for (FolderListing &listing : walk.folders) {
            // Stops at the first false, since the cap or the system limit has been hit.
            if (!watch(listing.path, std::move(listing.hashes)))
                break;
        }
        // A capped walk is reported even when all of its listed folders got watches.
        if (walk.capped)
            reportCap();
    }

    void forget(const QString &folder)
    {
        // Keys are gathered first and removed afterwards, outside the iteration. forget("/r/a")
        // takes "/r/a" and "/r/a/x" but not "/r/ab".
        QStringList gone;
        for (auto it = snapshots.cbegin(); it != snapshots.cend(); ++it) {
            if (isAtOrBelow(it.key(), folder))
                gone.append(it.key());
        }
        for (const QString &path : std::as_const(gone))
            snapshots.remove(path);
        if (!gone.isEmpty())
            system->removePaths(gone);
    }

    qsizetype budget() const { return std::max<qsizetype>(0, options.maxFolders - snapshots.size()); }
};

RecursiveFolderWatcher::RecursiveFolderWatcher(QObject *parent)
    : RecursiveFolderWatcher(Options(), parent)
{
}

RecursiveFolderWatcher::RecursiveFolderWatcher(Options options, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->options = std::move(options);
}

// stop deletes the system watcher and disconnects the walker, so a walk that is still running
// finishes unseen.
RecursiveFolderWatcher::~RecursiveFolderWatcher() { stop(); }

bool RecursiveFolderWatcher::start(const QString &root, QString *error)
{
    stop();
    // cleanPath drops a trailing slash and dot segments, so the root key and the child paths built
    // from it share one form.
    const QString folder = QDir::cleanPath(root);
    auto fail = [&](const QString &reason) {
        stop();
        if (error)
            *error = reason;
        return false;
    };
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return fail(QStringLiteral("not a folder"));
    d->root = folder;
    d->system = new QFileSystemWatcher(this);
    connect(d->system, &QFileSystemWatcher::directoryChanged, this, &RecursiveFolderWatcher::onFolderChanged);
    // Listed here only for the root's snapshot. The walk lists the root again, and watch() then
    // keeps this snapshot.
    FolderListing top = listFolder(folder, d->options.skipFolder, false);
    if (!top.ok)
        return fail(QStringLiteral("cannot read the folder"));
    if (!d->system->addPath(folder))
        return fail(QStringLiteral("the system refused to watch it"));
    d->snapshots.insert(folder, std::move(top.hashes));

    // The rest of the tree is listed off the event loop; changes meanwhile still reach the root's watch.
    const quint64 generation = ++d->generation;
    // The promise is shared with the task, so it lives until the task finishes whatever happens to
    // this object.
    auto promise = std::make_shared<QPromise<WalkResult>>();
    d->walker.disconnect(this);
    connect(&d->walker, &QFutureWatcher<WalkResult>::finished, this, [this, generation] { onWalkFinished(generation); });
    d->walker.setFuture(promise->future());
    promise->start();
    const SkipFolder skip = d->options.skipFolder;
    const qsizetype maxFolders = d->options.maxFolders;
    QThreadPool::globalInstance()->start([promise, folder, skip, maxFolders] {
        promise->addResult(walkTree(folder, skip, maxFolders));
        promise->finish();
    });
    return true;
}

void RecursiveFolderWatcher::stop()
{
    ++d->generation;
    d->walker.disconnect(this);
    delete d->system;
    d->system = nullptr;
    d->snapshots.clear();
    d->root.clear();
    d->ready = false;
    d->capReported = false;
}

bool RecursiveFolderWatcher::isActive() const { return d->system != nullptr; }

bool RecursiveFolderWatcher::isReady() const { return d->ready; }

QString RecursiveFolderWatcher::root() const { return d->root; }

int RecursiveFolderWatcher::watchedFolderCount() const { return int(d->snapshots.size()); }

void RecursiveFolderWatcher::onWalkFinished(quint64 generation)
{
    // Ignored when the watcher was stopped or restarted since this walk began, or when no result
    // was delivered.
    if (generation != d->generation || !d->system || d->walker.future().resultCount() < 1)
        return;
    WalkResult walk = d->walker.future().takeResult();
    d->watchAll(walk);
    d->ready = true;
    emit ready();
}

void RecursiveFolderWatcher::onFolderChanged(const QString &folder)
{
    if (!d->system)
        return;
    // Names are kept here, unlike in walks, so the first new entry can be reported by its path.
    FolderListing listing = listFolder(folder, d->options.skipFolder, true);
    if (!listing.ok) {
        // Deleted or moved away: its watches and those below it are gone or stale.
        d->forget(folder);
        emit changed(ChangeKind::Deleted, folder);
        return;
    }
    // value() gives an empty list for a folder without a snapshot, so in that case every entry
    // counts as added.
    const std::vector<size_t> before = d->snapshots.value(folder);
    QString added;
    qsizetype addedCount = 0;
    for (qsizetype i = 0; i < listing.names.size(); ++i) {
        if (!std::binary_search(before.begin(), before.end(), qHash(listing.names[i]))) {
            if (addedCount++ == 0)
                added = childPath(folder, listing.names[i]);
        }
    }
    // Removed is the old count minus the entries that survived. 5 before and 6 now with 2 new
    // gives 4 survivors and 1 removed, so Moved. 3 before and 4 now with 1 new gives none removed,
    // so Created. Equal lists give Modified.
    const qsizetype removedCount = qsizetype(before.size()) - (qsizetype(listing.hashes.size()) - addedCount);
    ChangeKind kind = ChangeKind::Modified;
    if (addedCount > 0 && removedCount > 0)
        kind = ChangeKind::Moved;
    else if (addedCount > 0)
        kind = ChangeKind::Created;
    else if (removedCount > 0)
        kind = ChangeKind::Deleted;
    // Only a folder that is already watched gets its snapshot replaced; this never adds a key.
    if (d->snapshots.contains(folder))
        d->snapshots[folder] = std::move(listing.hashes);

    // New subfolders are usually nearly empty when first seen; walking them here keeps no one waiting.
    for (const QString &sub : std::as_const(listing.subfolders)) {
        if (d->snapshots.contains(sub))
            continue;
        // With no budget left the walk caps at once and watchAll reports it, at most once per
        // start.
        WalkResult walk = walkTree(sub, d->options.skipFolder, d->budget());
        d->watchAll(walk);
    }
    // When there are several new entries, only the first one read is named.
    emit changed(kind, addedCount > 0 ? added : folder);
}

} // namespace nv
