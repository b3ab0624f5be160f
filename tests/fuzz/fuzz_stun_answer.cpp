// libFuzzer target: random bytes into the STUN answer reader, on its own and through a live receiver's datagram
// handler. Three datagrams per input: the bytes as they came, the bytes as the attributes behind a valid Binding
// Success header, and an answer this target encodes from the bytes, whose address must come back unchanged.
#include "services/transport/StunMessage.h"
#include "services/transport/UdpProtocol.h"
#include "services/transport/UdpSyncReceiver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr quint32 kMagicCookie = 0x2112A442;
constexpr quint16 kXorMappedAddress = 0x0020;

struct Harness
{
    QCoreApplication *app = nullptr;
    QTemporaryDir outer;
    QSet<QString> knownKeys;
    nv::UdpSyncReceiver *receiver = nullptr;
};

Harness &harness()
{
    static Harness *h = [] {
        static int argc = 1;
        static char name[] = "fuzz_stun_answer";
        static char *argv[] = {name, nullptr};
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
        auto *made = new Harness;
        made->app = new QCoreApplication(argc, argv);
        made->receiver = new nv::UdpSyncReceiver;
        made->receiver->setListenAddress(QHostAddress::LocalHost);
        if (!made->receiver->start(made->outer.path(), made->knownKeys, {}, {}, 0, QStringLiteral("fz")))
            std::abort();
        // The harness lives to the end of the process; its folder goes when libFuzzer exits normally.
        std::atexit([] { harness().outer.remove(); });
        return made;
    }();
    return *h;
}

[[noreturn]] void fail(const char *what, QByteArrayView datagram)
{
    std::fprintf(stderr, "%s: %s\n", what, datagram.toByteArray().toHex().constData());
    std::abort();
}

void append16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8)).append(char(value & 0xFF));
}

void append32(QByteArray &out, quint32 value)
{
    append16(out, quint16(value >> 16));
    append16(out, quint16(value & 0xFFFF));
}

QByteArray header(qsizetype attributesLength)
{
    QByteArray out;
    append16(out, 0x0101);
    append16(out, quint16(attributesLength));
    append32(out, kMagicCookie);
    out.append(QByteArray::fromHex("0102030405060708090a0b0c"));
    return out;
}

// Whatever the reader made of a datagram must be a usable public address.
void checkResult(const std::optional<nv::UdpStunResult> &result, QByteArrayView datagram)
{
    if (!result)
        return;
    if (result->port < 1 || result->port > 65535)
        fail("port out of range", datagram);
    QHostAddress address;
    if (!address.setAddress(result->ip) || address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != result->ip)
        fail("address is not dotted IPv4", datagram);
    if (!nv::udp::isStunAnswerCandidate(datagram))
        fail("read an address from a datagram the receiver does not take for STUN", datagram);
}

// The receiver must take the same port from the datagram as the reader does, and keep its port otherwise.
void checkReceiver(Harness &h, const QByteArray &datagram, const std::optional<nv::UdpStunResult> &result)
{
    if (!nv::udp::isStunAnswerCandidate(datagram))
        return;   // not STUN: the transfer-protocol target covers the rest of the handler
    const int before = h.receiver->publicUdpPort();
    h.receiver->handleDatagram(datagram, QHostAddress::LocalHost, 9);
    if (h.receiver->publicUdpPort() != (result ? result->port : before))
        fail("receiver's public port differs from the answer", datagram);
}

void check(Harness &h, const QByteArray &datagram)
{
    const auto result = nv::stun::parseBindingAnswer(datagram);
    checkResult(result, datagram);
    checkReceiver(h, datagram, result);
}

// An answer whose only XOR-MAPPED-ADDRESS for IPv4 is the first six input bytes, after other attributes cut from the
// rest: each a type (0x0020 turned into another), a length byte, the value and non-zero padding.
std::optional<QByteArray> encodedAnswer(QByteArrayView input, nv::UdpStunResult &expected)
{
    if (input.size() < 6)
        return std::nullopt;
    const quint32 address = qFromBigEndian<quint32>(input.data());
    const quint16 port = qFromBigEndian<quint16>(input.data() + 4);
    if (port == 0)
        return std::nullopt;   // no usable address to carry
    expected.ip = QHostAddress(address).toString();
    expected.port = port;
    QByteArrayView rest = input.sliced(6);
    QByteArray attributes;
    while (rest.size() >= 3) {
        quint16 type = qFromBigEndian<quint16>(rest.data());
        if (type == kXorMappedAddress)
            type = 0x8020;
        const qsizetype length = qMin<qsizetype>(quint8(rest[2]) % 24, rest.size() - 3);
        append16(attributes, type);
        append16(attributes, quint16(length));
        attributes.append(rest.sliced(3, length));
        while (attributes.size() % 4 != 0)
            attributes.append('\xA5');
        rest = rest.sliced(3 + length);
    }
    append16(attributes, kXorMappedAddress);
    append16(attributes, 8);
    attributes.append('\0').append('\x01');
    append16(attributes, port ^ quint16(kMagicCookie >> 16));
    append32(attributes, address ^ kMagicCookie);
    return header(attributes.size()) + attributes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Harness &h = harness();
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    check(h, input.toByteArray());
    check(h, header(input.size()) + input.toByteArray());
    nv::UdpStunResult expected;
    if (const auto answer = encodedAnswer(input, expected)) {
        const auto result = nv::stun::parseBindingAnswer(*answer);
        if (!result || !(*result == expected))
            fail("encoded answer does not read back", *answer);
        check(h, *answer);
    }
    return 0;
}
