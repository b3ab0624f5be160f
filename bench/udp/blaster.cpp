// Sends N datagrams of the transfer protocol's chunk size to one address as fast as the socket takes them,
// without waiting for anything: the load for udp_raw_receiver.
//
//   udp_blaster HOST PORT COUNT [SIZE]     (SIZE defaults to 1219: a 1200-byte chunk with its header)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: udp_blaster HOST PORT COUNT [SIZE]\n");
        return 2;
    }
    const long long count = std::atoll(argv[3]);
    const int size = argc > 4 ? std::atoi(argv[4]) : 1219;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1 || count <= 0 || size < 19 || size > 65507) {
        std::fprintf(stderr, "[udp_blaster] bad address, count or size\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("[udp_blaster] socket");
        return 1;
    }
    // A Chunk datagram: magic, type 5, transfer id, index, payload length, payload.
    std::vector<char> datagram(size_t(size), 'x');
    std::memcpy(datagram.data(), "NRVL\x05", 5);
    long long failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        const uint32_t index = htonl(uint32_t(i));
        std::memcpy(datagram.data() + 13, &index, 4);
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
            ++failed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sent %lld datagrams of %d bytes in %.3f s (%.0f per second), %lld refused\n", count, size, seconds,
                count / seconds, failed);
    close(fd);
    return 0;
}
