// The physical reference of the UDP benchmark: a loop that does nothing but take datagrams off a socket
// and count them, with the socket settings of the receiver it is compared with.
//
//   udp_raw_receiver --listen 127.0.0.1 --port 0 --count N [--rcvbuf BYTES] [--ack] [--idle-ms MS]
//
// Prints "listening on UDP port P" once bound, then one line of figures when N datagrams arrived or none
// came for the idle time after the first. With --ack it answers each datagram with 17 bytes, as the
// transfer protocol's receiver must.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings
{
    std::string listen = "127.0.0.1";
    int port = 0;
    long long count = 0;
    int rcvbuf = 0; // 0: the system default, as the receiver leaves it
    bool ack = false;
    int idleMs = 2000;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "[udp_raw_receiver] %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

Settings parse(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--listen" && hasValue)
            s.listen = argv[++i];
        else if (arg == "--port" && hasValue)
            s.port = std::atoi(argv[++i]);
        else if (arg == "--count" && hasValue)
            s.count = std::atoll(argv[++i]);
        else if (arg == "--rcvbuf" && hasValue)
            s.rcvbuf = std::atoi(argv[++i]);
        else if (arg == "--idle-ms" && hasValue)
            s.idleMs = std::atoi(argv[++i]);
        else if (arg == "--ack")
            s.ack = true;
        else {
            std::fprintf(stderr, "usage: udp_raw_receiver --listen ADDR --port N --count N [--rcvbuf BYTES] [--ack] [--idle-ms MS]\n");
            std::exit(2);
        }
    }
    if (s.count <= 0) {
        std::fprintf(stderr, "[udp_raw_receiver] --count must be positive\n");
        std::exit(2);
    }
    return s;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    const Settings settings = parse(argc, argv);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fail("socket");
    if (settings.rcvbuf > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &settings.rcvbuf, sizeof settings.rcvbuf) != 0)
        fail("SO_RCVBUF");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(settings.port));
    if (inet_pton(AF_INET, settings.listen.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "[udp_raw_receiver] not an IPv4 address: %s\n", settings.listen.c_str());
        return 2;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("bind");
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    int effective = 0;
    socklen_t optionLength = sizeof effective;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &optionLength);
    std::printf("listening on UDP port %d (SO_RCVBUF %d)\n", ntohs(address.sin_port), effective);
    std::fflush(stdout);

    // No timeout until the first datagram; the idle limit after it ends a run whose blaster lost some.
    char buffer[65536];
    sockaddr_in from{};
    long long received = 0;
    long long bytes = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point first, last;
    const double cpuBefore = cpuSeconds();
    while (received < settings.count) {
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            fail("recvfrom");
        }
        last = Clock::now();
        if (received == 0) {
            first = last;
            timeval idle{settings.idleMs / 1000, (settings.idleMs % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        }
        ++received;
        bytes += n;
        // The acknowledgement of a chunk: magic, type 6, the 8 id bytes and 4 index bytes echoed.
        if (settings.ack && n >= 17) {
            buffer[4] = 6;
            sendto(fd, buffer, 17, 0, reinterpret_cast<sockaddr *>(&from), fromLength);
        }
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("received %lld of %lld datagrams, %lld bytes in %.3f s: %.0f datagrams/s, %.1f MB/s, %.2f s CPU\n",
                received, settings.count, bytes, seconds, seconds > 0 ? received / seconds : 0.0,
                seconds > 0 ? bytes / seconds / 1048576.0 : 0.0, cpu);
    close(fd);
    return received > 0 ? 0 : 1;
}
