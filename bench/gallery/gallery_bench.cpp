// Times the gallery model on one library the way the screens drive it, with the timeline rows model
// attached: load (scan + index + publish), a filter change, search keystrokes, loadMore, grid zoom, and a
// copy of the filtered list. Prints one "name=value" line; times in ms, medians over the repeats.
#include "services/storage/MediaScanner.h"
#include "state/DesktopGalleryProvider.h"
#include "state/TimelineRowsModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// The device and folder with the most items, so the filters pick real subsets.
QString mostCommon(const nv::NameCounts &counts)
{
    const auto top = std::max_element(counts.cbegin(), counts.cend(), [](const auto &a, const auto &b) { return a.second < b.second; });
    return top == counts.cend() ? QString() : top->first;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 1 || arguments.size() > 2) {
        std::fprintf(stderr, "usage: gallery_bench BACKUP_ROOT [REPEATS]\n");
        return 2;
    }
    const QString root = arguments.at(0);
    const int repeats = arguments.size() > 1 ? std::clamp(arguments.at(1).toInt(), 1, 200) : 21;
    const int loads = std::clamp(repeats / 4, 3, 7);

    // The watchers run as in the program, but no change-driven reload may fall inside a measurement.
    nv::DesktopGalleryProvider::Options options;
    options.reloadAfterChangeMs = options.reloadAfterReceivedMs = 24 * 3600 * 1000;
    nv::DesktopGalleryProvider model(options, nullptr);
    nv::TimelineRowsModel rows(&model);

    std::vector<double> scan, index, load;
    for (int i = 0; i < loads; ++i) {
        QList<nv::RawScannedItem> scanned;
        scan.push_back(timeMs([&] { scanned = QCoro::waitFor(nv::MediaScanner::scan({{root, false}})); }));
        index.push_back(timeMs([&] { nv::GalleryIndex::build(scanned); }));
        load.push_back(timeMs([&] { QCoro::waitFor(model.loadGallery(root, true)); }));
    }
    const int items = model.totalCount();

    const QString device = mostCommon(model.deviceCounts());
    const QString folder = mostCommon(model.folderCounts());
    const QString all = nv::allFilterLabel();
    std::vector<double> filter;
    for (int i = 0; i < repeats; ++i) {
        filter.push_back(timeMs([&] { model.selectDevice(device); }));
        filter.push_back(timeMs([&] { model.selectFolder(folder); }));
        filter.push_back(timeMs([&] { model.setMediaType(QStringLiteral("video")); }));
        filter.push_back(timeMs([&] { model.setMediaType(QStringLiteral("all")); }));
        filter.push_back(timeMs([&] { model.selectFolder(all); }));
        filter.push_back(timeMs([&] { model.selectDevice(all); }));
    }
    const int deviceItems = [&] {
        model.selectDevice(device);
        const int n = model.filteredCount();
        model.selectDevice(all);
        return n;
    }();

    // Typing a file-name prefix, a date and a word that matches nothing, one keystroke at a time.
    const QStringList typed{QStringLiteral("img_2"), QStringLiteral("5/3/20"), QStringLiteral("zzzz")};
    std::vector<double> search, firstKey;
    for (int i = 0; i < repeats; ++i) {
        for (const QString &word : typed) {
            for (qsizetype n = 1; n <= word.size(); ++n) {
                const double ms = timeMs([&] { model.setSearchQuery(word.left(n)); });
                search.push_back(ms);
                if (n == 1)
                    firstKey.push_back(ms);
            }
            search.push_back(timeMs([&] { model.clearSearch(); }));
        }
    }

    std::vector<double> more;
    for (int i = 0; i < std::max(3, repeats / 3); ++i) {
        model.toggleSortOrder();
        model.toggleSortOrder(); // back to one page, newest first
        for (int page = 0; page < 10 && model.hasMore(); ++page)
            more.push_back(timeMs([&] { model.loadMore(); }));
    }
    const int window = model.displayLimit();

    std::vector<double> zoom;
    for (int i = 0; i < repeats; ++i) {
        zoom.push_back(timeMs([&] { model.zoomInGrid(); }));
        zoom.push_back(timeMs([&] { model.zoomOutGrid(); }));
    }

    // The viewer takes the filtered list: made on the first call after a change, shared after.
    std::vector<double> firstCopy, laterCopy;
    for (int i = 0; i < std::max(3, repeats / 3); ++i) {
        model.setMediaType(i % 2 ? QStringLiteral("all") : QStringLiteral("image"));
        firstCopy.push_back(timeMs([&] { volatile qsizetype n = model.filteredItems().size(); (void)n; }));
        laterCopy.push_back(timeMs([&] { volatile qsizetype n = model.filteredItems().size(); (void)n; }));
    }

    std::printf("items=%d scan_ms=%.2f index_ms=%.2f load_ms=%.2f filter_ms=%.3f filter_max_ms=%.3f search_ms=%.3f search_first_key_ms=%.3f search_max_ms=%.3f "
                "loadmore_ms=%.3f zoom_ms=%.3f filtered_list_ms=%.3f filtered_list_again_ms=%.4f device_items=%d window=%d rows=%d\n",
                items, median(scan), median(index), median(load), median(filter), *std::max_element(filter.begin(), filter.end()),
                median(search), median(firstKey), *std::max_element(search.begin(), search.end()), median(more), median(zoom),
                median(firstCopy), median(laterCopy), deviceItems, window, rows.rowCount());
    return 0;
}
