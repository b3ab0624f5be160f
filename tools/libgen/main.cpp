// norvale-libgen: writes a synthetic media library in the backup layout (device / folder / subfolders)
// for benchmarks and screenshots. Files hold a few bytes; names, folders and modification times are what
// the scan and the gallery look at. The same seed gives the same library.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exit status when the output folder is not empty or a file or folder cannot be written.
constexpr int kExitFailed = 1;
// Exit status for bad arguments and for --help, whose text goes to stderr.
constexpr int kExitUsage = 2;

struct Options
{
    QString out;
    qint64 count = 0;       // media files a scan finds
    int filesPerFolder = 50; // on average
    quint64 seed = 1;
};

// Counters printed when generation ends. media and other count files outside excluded folders;
// folders counts every directory made, including the root and its missing parents.
struct Totals
{
    qint64 media = 0;
    qint64 other = 0;
    qint64 excluded = 0; // files of any kind below folders a scan never enters
    qint64 folders = 0;
};

// Top-level device folders; leafFolder cycles through them before it changes anything else.
const std::array kDevices = {"Pixel 7", "Lan's phone", "Tablet", "Work phone", "Old phone", "Minh"};
// Folders by date: camera-like ones by year and month, the others by year only.
struct FolderKind
{
    const char *name;
    bool byMonth;
};
const std::array kFolders = {FolderKind{"Camera", true}, FolderKind{"Pictures", true}, FolderKind{"Movies", false},
                             FolderKind{"Chat images", true}, FolderKind{"Screenshots", false},
                             FolderKind{"Download", false}};
// Non-media names, each prefixed with a serial so repeats in one folder do not clash.
const std::array kOtherNames = {"notes.txt", "animation.gif", "metadata.json", "thumbs.db", "scan.pdf", ".nomedia"};
// Folder names placed below the root or below a device's Download folder, filled by the last loop
// of generate().
const std::array kExcludedFolders = {".thumbnails", ".tmp_udp", "node_modules", "Build", ".git"};

constexpr qint64 kFirstTime = 1'420'070'400; // 2015-01-01 UTC
constexpr qint64 kLastTime = 1'735'689'599;  // 2024-12-31 UTC
// A month is taken as 30 days, so a leaf's range need not match the calendar month in its path,
// which is named from the range's midpoint.
constexpr qint64 kMonthSeconds = 30LL * 24 * 3600;

void print(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

std::optional<Options> parseArguments(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder to create (must not exist or be empty)."), QStringLiteral("DIR"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Media files a scan finds."), QStringLiteral("N"));
    const QCommandLineOption perFolder(QStringLiteral("files-per-folder"), QStringLiteral("Average files per folder (default 50)."), QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."), QStringLiteral("N"), QStringLiteral("1"));
    parser.setApplicationDescription(QStringLiteral("Writes a synthetic media library in the backup layout."));
    parser.addOptions({out, count, perFolder, seed});
    parser.addHelpOption();
    // parse() rather than process(), so an error comes back as text and main chooses the exit
    // status.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // The help text travels through *error with nullopt, so main prints it to stderr and exits
    // with kExitUsage.
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return std::nullopt;
    }
    Options options;
    bool countOk = false, perFolderOk = false, seedOk = false;
    options.out = parser.value(out);
    options.count = parser.value(count).toLongLong(&countOk);
    options.filesPerFolder = parser.value(perFolder).toInt(&perFolderOk);
    options.seed = parser.value(seed).toULongLong(&seedOk);
    // --count has no default: when it is missing, its empty value fails toLongLong and gives the
    // usage line.
    if (options.out.isEmpty() || !countOk || options.count < 0 || !perFolderOk || options.filesPerFolder < 1 || !seedOk) {
        *error = QStringLiteral("usage: norvale-libgen --out DIR --count N [--files-per-folder N] [--seed N]");
        return std::nullopt;
    }
    return options;
}

std::string formatTime(const char *pattern, qint64 seconds)
{
    const time_t t = time_t(seconds);
    struct tm parts;
    // Times are formatted in UTC, so folder and file names do not depend on the local time zone.
    gmtime_r(&t, &parts);
    char text[64];
    std::strftime(text, sizeof text, pattern, &parts);
    return text;
}

// A media file name in one of the forms phones and cameras use, dated at the file's time.
std::string mediaName(std::mt19937_64 &random, qint64 seconds, qint64 serial)
{
    const std::string n = std::to_string(serial);
    // Cases 0 to 5 each come up one time in eight. Results 6 and 7 both reach default, so IMG_
    // date names come up twice as often.
    switch (random() % 8) {
    case 0: return formatTime("VID_%Y%m%d_%H%M%S_", seconds) + n + ".mp4";
    case 1: return formatTime("PXL_%Y%m%d_%H%M%S", seconds) + n + ".jpg";
    case 2: return formatTime("Screenshot_%Y-%m-%d-%H-%M-%S-", seconds) + n + "_com.example.gallery.png";
    case 3: return "received_" + std::to_string(1'000'000'000'000'000 + serial) + ".jpeg";
    case 4: return "IMG_" + n + ".HEIC";
    case 5: return formatTime("clip_%Y%m%d_", seconds) + n + ".mov";
    default: return formatTime("IMG_%Y%m%d_%H%M%S_", seconds) + n + ".jpg";
    }
}

// Creates the folder and any missing parents, counting each one made.
bool makeFolder(const std::string &path, Totals &totals)
{
    struct stat st;
    // An existing path counts as success only when it is a directory, and it is not counted as
    // made.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    // Parents are made first. slash > 0 stops at a leading '/', and a path with no slash goes
    // straight to mkdir.
    if (slash != std::string::npos && slash > 0 && !makeFolder(path.substr(0, slash), totals))
        return false;
    // EEXIST is accepted, so a folder that appears between stat and mkdir does not fail the run.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    ++totals.folders;
    return true;
}

bool writeFile(const std::string &path, qint64 seconds, qint64 serial)
{
    // O_EXCL makes an existing file fail the call, so a name clash stops generation instead of
    // overwriting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string body = "nv" + std::to_string(serial);
    // times[0] is access and times[1] modification. Modification gets serial % 1000 as
    // milliseconds; for example, serial 1234 gives 234 ms, so files in the same second still
    // differ.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), long(serial % 1000) * 1'000'000}};
    // futimens runs after write, because the write itself would move the modification time to now.
    const bool ok = ::write(fd, body.data(), body.size()) == ssize_t(body.size()) && ::futimens(fd, times) == 0;
    // close always runs; the result is true only when write, futimens and close all succeeded.
    return ::close(fd) == 0 && ok;
}

// Writes one folder's files: `media` media files dated within [from, from + span), and about one other
// file per ten media files.
bool fillFolder(const std::string &folder, qint64 media, qint64 from, qint64 span, std::mt19937_64 &random,
                qint64 &serial, Totals &totals, bool excluded)
{
    if (!makeFolder(folder, totals))
        return false;
    for (qint64 i = 0; i < media; ++i) {
        // span must be positive for the modulo. Every caller passes a month, a year or the whole
        // date range.
        const qint64 seconds = from + qint64(random() % quint64(span));
        if (!writeFile(folder + '/' + mediaName(random, seconds, serial), seconds, serial))
            return false;
        ++serial;
        ++(excluded ? totals.excluded : totals.media);
        // About one media file in ten is followed by a non-media file with the same time.
        if (random() % 10 == 0) {
            // The name takes its own serial, so it cannot match a media name, whose serials it
            // skips.
            const std::string other = std::to_string(serial++) + '_' + kOtherNames[random() % kOtherNames.size()];
            if (!writeFile(folder + '/' + other, seconds, serial))
                return false;
            ++(excluded ? totals.excluded : totals.other);
        }
    }
    return true;
}

// The path of the index-th leaf folder and the time range its files get. Leaves cycle through devices,
// then folders, then months counting back from the newest; once the months run out, numbered parts.
std::string leafFolder(qint64 index, qint64 &from, qint64 &span)
{
    const qint64 device = index % qint64(kDevices.size());
    const qint64 round = index / qint64(kDevices.size());
    const FolderKind &kind = kFolders[round % qint64(kFolders.size())];
    const qint64 step = round / qint64(kFolders.size());
    const qint64 months = (kLastTime - kFirstTime) / kMonthSeconds;
    const qint64 length = kind.byMonth ? kMonthSeconds : 12 * kMonthSeconds;
    const qint64 periods = kind.byMonth ? months : months / 12;
    // Ranges count back from kLastTime. With (kLastTime - kFirstTime) / kMonthSeconds = 121
    // months, by-month kinds have 121 periods and by-year kinds have 10. For example, index 7
    // gives device 1, round 1 (Pictures) and step 0, which is the newest month.
    from = kLastTime - (step % periods + 1) * length;
    span = length;
    std::string path = std::string(kDevices[device]) + '/' + kind.name
                       + formatTime(kind.byMonth ? "/%Y/%m" : "/%Y", from + span / 2);
    // Once step reaches periods, the ranges repeat. For example, by-month step 121 reuses step 0's
    // month, so "/part 1" keeps the leaf path new.
    if (step >= periods)
        path += "/part " + std::to_string(step / periods);
    return path;
}

bool generate(const Options &options, Totals &totals)
{
    std::mt19937_64 random(options.seed);
    // cleanPath drops a trailing slash, so root + '/' never doubles it. encodeName gives the local
    // 8-bit bytes the POSIX calls need.
    const std::string root = QFile::encodeName(QDir::cleanPath(options.out)).toStdString();
    qint64 serial = 0;
    // A few files directly in the root and in device-less folders, as older backups left them.
    const qint64 loose = std::min<qint64>(options.count, std::max<qint64>(1, options.count / 500));
    qint64 written = 0;
    if (!fillFolder(root, loose / 2, kFirstTime, kLastTime - kFirstTime, random, serial, totals, false)
        || !fillFolder(root + "/Trip", loose - loose / 2, kFirstTime, kLastTime - kFirstTime, random, serial, totals,
                       false))
        return false;
    written += loose;
    // Leaves are filled until count is reached; the last one is cut to what remains.
    for (qint64 index = 0; written < options.count; ++index) {
        qint64 from = 0, span = 1;
        const std::string folder = leafFolder(index, from, span);
        const qint64 spread = options.filesPerFolder / 2;
        const qint64 n = std::min<qint64>(options.count - written,
                                          options.filesPerFolder - spread + qint64(random() % quint64(2 * spread + 1)));
        if (!fillFolder(root + '/' + folder, n, from, span, random, serial, totals, false))
            return false;
        written += n;
    }
    // Folders the scan must not enter, each with media-named files.
    const qint64 hidden = std::max<qint64>(1, options.count / 1000);
    for (size_t i = 0; i < kExcludedFolders.size(); ++i) {
        const std::string device = kDevices[i % kDevices.size()];
        // Odd i go under a device's Download folder and even i directly under the root. For
        // example, i = 1 gives root/<device 1>/Download/.tmp_udp/sub.
        const std::string folder = root + (i % 2 ? "/" + device + "/Download/" : "/") + kExcludedFolders[i] + "/sub";
        if (!fillFolder(folder, hidden, kFirstTime, kLastTime - kFirstTime, random, serial, totals, true))
            return false;
    }
    return true;
}

bool isEmptyOrMissing(const QString &path)
{
    const QDir dir(path);
    // Hidden and System are included, so a folder holding only dotfiles still counts as not empty.
    return !dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    const std::optional<Options> options = parseArguments(app.arguments(), &error);
    if (!options) {
        print(stderr, error);
        return kExitUsage;
    }
    if (!isEmptyOrMissing(options->out)) {
        print(stderr, QStringLiteral("norvale-libgen: %1 is not empty").arg(options->out));
        return kExitFailed;
    }
    Totals totals;
    if (!generate(*options, totals)) {
        print(stderr, QStringLiteral("norvale-libgen: cannot write below %1: %2")
                          .arg(options->out, QString::fromLocal8Bit(std::strerror(errno))));
        return kExitFailed;
    }
    print(stdout, QStringLiteral("media=%1 other=%2 excluded=%3 folders=%4")
                      .arg(totals.media).arg(totals.other).arg(totals.excluded).arg(totals.folders));
    return 0;
}
