// Times one media-library scan the way the program runs it: on its own worker thread, awaited on the
// event loop. Prints "files=N ms=T"; with --list, one "mtimeMs size path" line per file instead.
#include "services/storage/MediaScanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

void printList(const QList<nv::RawScannedItem> &items)
{
    for (const nv::RawScannedItem &item : items)
        std::printf("%lld %lld %s\n", static_cast<long long>(item.lastModified), static_cast<long long>(item.sizeBytes),
                    item.path.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool list = arguments.removeAll(QStringLiteral("--list")) > 0;
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: scan_bench [--list] BACKUP_ROOT [CUSTOM_ROOT...]\n");
        return 2;
    }
    QList<nv::ScanRoot> roots;
    for (const QString &path : arguments)
        roots.append({path, !roots.isEmpty()});

    QElapsedTimer timer;
    timer.start();
    const QList<nv::RawScannedItem> items = QCoro::waitFor(nv::MediaScanner::scan(roots));
    const double ms = timer.nsecsElapsed() / 1e6;

    if (list)
        printList(items);
    else
        std::printf("files=%lld ms=%.2f\n", static_cast<long long>(items.size()), ms);
    return 0;
}
