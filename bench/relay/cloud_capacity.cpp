// Memory per record of norvale-cloud's registries: fills each with COUNT records shaped like the desktop's
// announcements (one vault per record, the worst case) and reports the growth of this process's resident size.
//
//   cloud_capacity [COUNT]     (default 200000)

#include "AnnounceRegistry.h"
#include "PunchCoordinator.h"
#include "SwarmRegistry.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

using namespace nv::cloud;

namespace {

// On Linux, the second field of /proc/self/statm is the resident size in pages, so it is
// multiplied by the page size. The function returns 0 when the file cannot be opened, or when the
// field is missing.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// For example, i = 5 gives "norvale_vault_1700000000005_000005". The first number differs for
// every i, so each record gets its own vault token.
QString token(int i) { return QStringLiteral("norvale_vault_%1_%2").arg(1700000000000LL + i).arg(i % 1000000, 6, 10, QLatin1Char('0')); }

template<typename Fill>
void measure(const char *what, int count, Fill fill)
{
    // Only the growth across this one fill is reported, so each registry's figure excludes the
    // ones filled before it.
    const qint64 before = residentBytes();
    fill();
    const qint64 grown = residentBytes() - before;
    std::printf("%-22s records=%d rss_growth_MiB=%.1f bytes_per_record=%lld\n", what, count, grown / 1048576.0,
                static_cast<long long>(grown / count));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument converts to 0.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    AnnounceRegistry hosts(120000, count);
    PunchCoordinator punches(20000, count);
    SwarmRegistry swarm(600000, count, 64);
    measure("announced hosts", count, [&] {
        for (int i = 0; i < count; ++i) {
            HostRecord r;
            // For example, i = 255 gives "DESKTOP-00000FF": seven hex digits, zero-padded, then
            // upper-cased.
            r.deviceName = QStringLiteral("DESKTOP-%1").arg(i, 7, 16, QLatin1Char('0')).toUpper();
            r.role = QStringLiteral("host");
            r.lanAddress = QStringLiteral("192.168.%1.%2:8765").arg(i % 250).arg(i % 200 + 2);
            r.ipv6Address = QStringLiteral("[2001:db8:%1::%2]:8765").arg(i % 65535, 0, 16).arg(i % 4096, 0, 16);
            r.publicIp = QStringLiteral("203.0.%1.%2").arg(i % 250).arg(i % 200 + 1);
            hosts.announce(tokenKey(token(i)), std::move(r), 0);
        }
    });
    measure("punch requests", count, [&] {
        for (int i = 0; i < count; ++i)
            punches.request(tokenKey(token(i)), PunchRequest{QStringLiteral("198.51.%1.%2").arg(i % 250).arg(i % 200 + 1), 40000 + i % 20000, 0}, 0);
    });
    measure("swarm members", count, [&] {
        for (int i = 0; i < count; ++i) {
            SwarmMember m;
            m.peerId = QStringLiteral("node_desktop_%1_%2").arg(i % 1000).arg(i % 999999, 6, 10, QLatin1Char('0'));
            // Unlike the host names above, these are left in lower case, for example
            // "DESKTOP-00000ff".
            m.deviceName = QStringLiteral("DESKTOP-%1").arg(i, 7, 16, QLatin1Char('0'));
            m.role = QStringLiteral("desktop");
            m.lanAddress = QStringLiteral("192.168.%1.%2:8765").arg(i % 250).arg(i % 200 + 2);
            m.wanAddress = QStringLiteral("203.0.%1.%2:8765").arg(i % 250).arg(i % 200 + 1);
            swarm.announce(tokenKey(token(i)), std::move(m), 0);
        }
    });
    // Printed after all fills, to show how many records or vaults each registry still holds
    // compared with COUNT.
    std::printf("held: hosts=%d punches=%d swarm_vaults=%d\n", hosts.size(), punches.size(), swarm.tokenCount());
    return 0;
}
