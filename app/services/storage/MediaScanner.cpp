/*
 * Finds image and video files under a list of roots on a worker thread and returns them newest
 * first, each tagged with a device and album derived from its path. scan starts scanRootsWorker on
 * a one-thread pool of its own and awaits it. The worker walks each root with an explicit stack,
 * pruning dot-prefixed and excluded folders and skipping links, and collects items into one list
 * before sorting. On Unix the walk lists folders with POSIX calls and stats only media files;
 * elsewhere, or when NV_SCAN_WITH_QDIR is defined, it uses QDir. Any exception from the worker is
 * logged and turns into an empty result.
 */
#include "MediaScanner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

// POSIX listing reads each entry's type from the folder itself and stats media files only; QDir stats
// every entry, which took about 2.5 times the CPU time on 100,000 files (bench/scan).
#if defined(Q_OS_UNIX) && !defined(NV_SCAN_WITH_QDIR)
#define NV_SCAN_POSIX 1
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nv {

namespace {

// Matched as lower-case suffixes of the file name, so "IMG.JPG" counts but "photo.jpg.bak" does
// not.
const QLatin1String kMediaExtensions[] = {
    QLatin1String(".jpg"), QLatin1String(".jpeg"), QLatin1String(".png"), QLatin1String(".webp"), QLatin1String(".heic"),
    QLatin1String(".mp4"), QLatin1String(".mov"),  QLatin1String(".mkv"), QLatin1String(".avi"),
};

// Compared whole-name and case-insensitively against folder names only; every entry must stay
// lower case for the comparisons to match.
const QLatin1String kExcludedFolders[] = {
    QLatin1String("node_modules"),      QLatin1String(".git"),      QLatin1String(".gradle"),
    QLatin1String(".idea"),             QLatin1String(".vscode"),   QLatin1String("appdata"),
    QLatin1String(".cache"),            QLatin1String("build"),
    QLatin1String("$recycle.bin"),      QLatin1String("system volume information"),
    QLatin1String(".tmp_relay"),        QLatin1String(".tmp_udp"),  QLatin1String("windows"),
    QLatin1String("program files"),     QLatin1String("program files (x86)"),
    QLatin1String("programdata"),
};

const QString kCustomDevice = QStringLiteral("PC");
const QString kUnknownDevice = QStringLiteral("Thiết bị");
const QString kUnnamedCustomFolder = QStringLiteral("Thư mục PC");
const QString kRootFolder = QStringLiteral("Camera");

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

QStringList pathPieces(const QString &path)
{
    // Static, so the pattern is compiled once; either slash splits, and empty pieces from doubled
    // or leading separators are dropped.
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

bool isDriveSpec(const QString &piece)
{
    return piece.size() == 2 && piece.at(1) == QLatin1Char(':') && piece.at(0).isLetter();
}

// The folder's own name: its last piece, or empty for "/", "E:\" and the like.
QString folderName(const QString &folderPath)
{
    const QStringList pieces = pathPieces(folderPath);
    if (pieces.isEmpty())
        return {};
    // "E:\" gives the pieces ["E:"] and so an empty name, while "/E:" starts with a separator and
    // keeps "E:" as an ordinary folder name.
    const bool driveRoot = pieces.size() == 1 && isDriveSpec(pieces.first()) && !isSeparator(folderPath.at(0));
    return driveRoot ? QString() : pieces.last();
}

// Everything before the last separator; a root keeps its separator ("/", "E:\").
QString parentPath(const QString &filePath)
{
    qsizetype at = filePath.size() - 1;
    while (at >= 0 && !isSeparator(filePath.at(at)))
        --at;
    if (at < 0)
        return {};
    const QString parent = filePath.left(at);
    // Examples: "/a/b.jpg" gives "/a", "/b.jpg" gives "/", "E:\b.jpg" gives "E:\", and a bare
    // "b.jpg" with no separator gives an empty text.
    return parent.isEmpty() || isDriveSpec(parent) ? filePath.left(at + 1) : parent;
}

QString withoutTrailingSeparators(QString path)
{
    while (!path.isEmpty() && isSeparator(path.back()))
        path.chop(1);
    return path;
}

// A root written with a trailing separator still names the same folder.
bool isSameFolder(const QString &a, const QString &b)
{
    return withoutTrailingSeparators(a) == withoutTrailingSeparators(b);
}

DeviceAndFolder customDeviceAndFolder(const QString &rootPath, const QStringList &pieces)
{
    // For a custom root the first piece under it is the album, e.g. "/home/u/Pics/Trip/x/a.jpg"
    // under "/home/u/Pics" gives the album "Trip"; a file directly in the root takes the root's
    // own name.
    if (pieces.size() >= 2)
        return {kCustomDevice, pieces.first()};
    const QString name = folderName(rootPath);
    return {kCustomDevice, name.isEmpty() ? kUnnamedCustomFolder : name};
}

DeviceAndFolder backupDeviceAndFolder(const QString &rootPath, const QString &filePath, const QStringList &pieces)
{
    // Under a backup root the first two pieces are device and album: "Phone/Album/x.jpg" gives
    // ("Phone", "Album"), and "Album/x.jpg" gives the unknown device with "Album".
    if (pieces.size() >= 3)
        return {pieces.at(0), pieces.at(1)};
    if (pieces.size() == 2)
        return {kUnknownDevice, pieces.first()};
    // At most one piece is left (the file name): a file straight in the root gets the root-folder
    // label; otherwise the parent's name is used, falling back to that label when the parent is a
    // drive or "/".
    const QString parent = parentPath(filePath);
    if (isSameFolder(parent, rootPath))
        return {kUnknownDevice, kRootFolder};
    const QString name = folderName(parent);
    return {kUnknownDevice, name.isEmpty() ? kRootFolder : name};
}

QString joinPath(const QString &folder, const QString &name)
{
    if (!folder.isEmpty() && isSeparator(folder.back()))
        return folder + name;
    return folder + QDir::separator() + name;
}

QString errorText(const std::exception_ptr &error)
{
    try {
        // QtConcurrent wraps exceptions that are not QException in QUnhandledException; the inner
        // exception is unwrapped recursively so that its what() text is logged.
        std::rethrow_exception(error);
    } catch (const QUnhandledException &e) {
        return e.exception() ? errorText(e.exception()) : QStringLiteral("unknown error");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// What the walk of one root shares between its folders.
struct RootWalk
{
    const ScanRoot &root;
    QList<QString> pending; // the explicit stack, most recent last
    QList<RawScannedItem> &out;
};

RawScannedItem makeItem(const RootWalk &walk, const QString &path, const QString &name, qint64 mtimeMs, qint64 size,
                        const DeviceAndFolder &place)
{
    return {path, name, mtimeMs, size, place.folder, place.device, walk.root.path, walk.root.isCustom};
}

#ifdef NV_SCAN_POSIX

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view text, QLatin1String lower)
{
    if (text.size() != size_t(lower.size()))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != lower.at(qsizetype(i)).toLatin1())
            return false;
    }
    return true;
}

// The name rules on raw entry names, without making a QString per entry. Non-ASCII names take the
// QString rules, whose case folding reaches beyond ASCII.
bool isMediaEntryName(std::string_view name)
{
    for (const QLatin1String ext : kMediaExtensions) {
        // Compares the name's last ext.size() bytes, e.g. "IMG_1.JPG" ends in ".jpg" ignoring
        // case; a name shorter than the extension is skipped first so substr stays in range.
        if (name.size() >= size_t(ext.size()) && equalsIgnoringAsciiCase(name.substr(name.size() - ext.size()), ext))
            return true;
    }
    // An ASCII name that fails every suffix is rejected without building a QString.
    return !isAscii(name) && isMediaFileName(QFile::decodeName(name.data()));
}

bool isExcludedEntryName(std::string_view name)
{
    if (!name.empty() && name.front() == '.')
        return true;
    if (!isAscii(name))
        return isExcludedFolderName(QFile::decodeName(name.data()));
    return std::any_of(std::begin(kExcludedFolders), std::end(kExcludedFolders),
                       [name](QLatin1String excluded) { return equalsIgnoringAsciiCase(name, excluded); });
}

// The entry's type without following it; DT_UNKNOWN (some file systems) costs one lstat.
unsigned char entryType(int folderFd, const dirent *entry)
{
    // Links report DT_LNK here, which is neither DT_DIR nor DT_REG, so the caller skips them.
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW keeps a link reported as a link; a link and any failed stat both come
    // back as DT_UNKNOWN and are skipped.
    if (fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Opens a folder for listing; below the root a link in its place is refused, not followed.
DIR *openFolder(const QString &path, bool isRoot)
{
    // O_NOFOLLOW makes open fail if a listed subfolder has become a link by the time it is opened;
    // the root itself may be a link.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return nullptr;
    DIR *dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

void addMediaFile(RootWalk &walk, int folderFd, const QString &folder, const char *entryName,
                  std::optional<DeviceAndFolder> &place)
{
    struct stat st;
    // A second stat gives the size and mtime and re-checks the type, so an entry that is no longer
    // a regular file is skipped.
    if (fstatat(folderFd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    const QString name = QFile::decodeName(entryName);
    const QString path = joinPath(folder, name);
    // Every file of one folder has the same device and album; the name does not take part.
    if (!place)
        place = deriveDeviceAndFolder(walk.root.path, path, walk.root.isCustom);
    // st_mtim is converted to milliseconds: tv_sec 1000 and tv_nsec 250000000 give 1000250.
    const qint64 mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    walk.out.append(makeItem(walk, path, name, mtimeMs, qint64(st.st_size), *place));
}

void scanFolder(RootWalk &walk, const QString &folder, bool isRoot)
{
    DIR *dir = openFolder(folder, isRoot);
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    std::optional<DeviceAndFolder> place;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const unsigned char type = entryType(fd, entry);
        if (type == DT_DIR && !isExcludedEntryName(name))
            walk.pending.append(joinPath(folder, QFile::decodeName(entry->d_name)));
        else if (type == DT_REG && isMediaEntryName(name))
            addMediaFile(walk, fd, folder, entry->d_name, place);
    }
    ::closedir(dir);
}

#else

void scanFolder(RootWalk &walk, const QString &folder, bool isRoot)
{
    Q_UNUSED(isRoot);
    const QDir dir(folder);
    // Hidden and System are added so such files are listed too; dot-prefixed folders are still
    // pruned by isExcludedFolderName.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::NoSort);
    std::optional<DeviceAndFolder> place;
    for (const QFileInfo &entry : entries) {
        // Links and junctions are skipped, so the walk never leaves the root's tree through one.
        if (entry.isSymLink() || entry.isJunction())
            continue;
        const QString name = entry.fileName();
        const QString path = joinPath(folder, name);
        if (entry.isDir()) {
            if (!isExcludedFolderName(name))
                walk.pending.append(path);
        } else if (entry.isFile() && isMediaFileName(name)) {
            const QDateTime modified = entry.lastModified();
            if (!modified.isValid())
                continue;
            if (!place)
                place = deriveDeviceAndFolder(walk.root.path, path, walk.root.isCustom);
            walk.out.append(makeItem(walk, path, name, modified.toMSecsSinceEpoch(), entry.size(), *place));
        }
    }
}

#endif

void scanRoot(const ScanRoot &root, QList<RawScannedItem> &out)
{
    // QFileInfo follows links, so a root that is itself a link to a folder is walked; a missing or
    // non-folder root adds nothing.
    if (root.path.isEmpty() || !QFileInfo(root.path).isDir())
        return;
    RootWalk walk{root, {}, out};
    scanFolder(walk, root.path, true);
    while (!walk.pending.isEmpty()) {
        const QString folder = walk.pending.takeLast();
        scanFolder(walk, folder, false);
    }
}

} // namespace

bool isMediaFileName(const QString &name)
{
    // The name is lower-cased once and then suffix-matched, e.g. "Clip.MOV" matches ".mov".
    const QString lower = name.toLower();
    return std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                       [&lower](QLatin1String ext) { return lower.endsWith(ext); });
}

bool isExcludedFolderName(const QString &name)
{
    if (name.startsWith(QLatin1Char('.')))
        return true;
    const QString lower = name.toLower();
    return std::any_of(std::begin(kExcludedFolders), std::end(kExcludedFolders),
                       [&lower](QLatin1String excluded) { return lower == excluded; });
}

DeviceAndFolder deriveDeviceAndFolder(const QString &rootPath, const QString &filePath, bool isCustom)
{
    QString relative = filePath;
    // The root text is cut out where it first appears in the file path; an empty root, or one that
    // is not found, leaves the whole path to be split.
    const qsizetype at = rootPath.isEmpty() ? -1 : relative.indexOf(rootPath);
    if (at >= 0)
        relative.remove(at, rootPath.size());
    const QStringList pieces = pathPieces(relative.trimmed());
    return isCustom ? customDeviceAndFolder(rootPath, pieces) : backupDeviceAndFolder(rootPath, filePath, pieces);
}

QList<RawScannedItem> MediaScanner::scanRootsWorker(const QList<ScanRoot> &roots)
{
    QList<RawScannedItem> items;
    for (const ScanRoot &root : roots)
        scanRoot(root, items);
    std::sort(items.begin(), items.end(), &RawScannedItem::newerThan);
    return items;
}

QCoro::Task<QList<RawScannedItem>> MediaScanner::scan(QList<ScanRoot> roots)
{
    auto task = scan(std::move(roots), &MediaScanner::scanRootsWorker);
    co_return co_await task;
}

QCoro::Task<QList<RawScannedItem>> MediaScanner::scan(QList<ScanRoot> roots, Worker worker)
{
    // With no roots the result is empty and no pool or thread is created.
    if (roots.isEmpty())
        co_return {};
    // A pool of its own per scan: concurrent scans never queue behind each other or other pool work.
    auto pool = std::make_unique<QThreadPool>();
    // With one thread the whole scan runs sequentially there; the pool is destroyed when the
    // coroutine ends, waiting for that thread.
    pool->setMaxThreadCount(1);
    try {
        // Made outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
        QFuture<QList<RawScannedItem>> work = QtConcurrent::run(pool.get(), worker, roots);
        QList<RawScannedItem> items = co_await work;
        co_return items;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("[DesktopStorageService] Error in scanMediaFilesFast _scanRootsWorker: ")
                                    + errorText(std::current_exception());
    }
    // Reached only after an exception: the caller gets an empty list, the same as for no roots.
    co_return {};
}

} // namespace nv
