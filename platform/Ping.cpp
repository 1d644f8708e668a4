#include "platform/Ping.h"

#include <QDeadlineTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tb::ping {

namespace {

constexpr int dataBytes = 32;
constexpr int pollStepMs = 100;

struct Socket {
    int fd = -1;
    bool raw = false;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every test in the process gets its own identifier, so that a raw socket, which sees all
// echo replies of the host, can tell its own.
quint16 nextIdentifier()
{
    static std::atomic<quint16> counter{quint16(::getpid())};
    return counter.fetch_add(0x3b1);
}

quint16 checksum(const unsigned char* data, size_t size)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (size % 2)
        sum += quint32(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

bool openSocket(int family, Socket& s, QString* error)
{
    const int protocol = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
    s.fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (s.fd >= 0)
        return true;
    const int dgramError = errno;
    s.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (s.fd >= 0) {
        s.raw = true;
        return true;
    }
    *error = QStringLiteral("no ICMP socket: ") + systemText(dgramError);
    return false;
}

// Finds the first address of `host`, IPv4 preferred. Only resolution happens here: the text is
// handed to the resolver, never to a program.
bool resolve(const QString& host, sockaddr_storage& address, socklen_t& length, QString* error)
{
    const QByteArray name = host.trimmed().toUtf8();
    if (name.isEmpty() || name.startsWith('-') || name.contains('\0')) {
        *error = QStringLiteral("not a host name: \"") + host + u'"';
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        *error = QStringLiteral("unknown host \"") + host + QStringLiteral("\": ") + QString::fromLocal8Bit(gai_strerror(rc));
        return false;
    }
    const addrinfo* chosen = nullptr;
    for (const addrinfo* a = list; a; a = a->ai_next)
        if (a->ai_family == AF_INET && !chosen)
            chosen = a;
    for (const addrinfo* a = list; a && !chosen; a = a->ai_next)
        if (a->ai_family == AF_INET6)
            chosen = a;
    if (chosen) {
        std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
        length = chosen->ai_addrlen;
    }
    ::freeaddrinfo(list);
    if (!chosen)
        *error = QStringLiteral("no IP address for \"") + host + u'"';
    return chosen != nullptr;
}

enum class Packet { Other, Reply, Unreachable };

// What `packet` says about request `sequence` of `identifier`: its reply, or (raw sockets, which
// also see error reports) that its destination cannot be reached.
Packet classify(const unsigned char* packet, ssize_t size, int family, const Socket& s, quint16 identifier,
                quint16 sequence)
{
    const unsigned char* icmp = packet;
    if (family == AF_INET && s.raw) {
        if (size < 20)
            return Packet::Other;
        const int headerBytes = (packet[0] & 0x0f) * 4;
        icmp = packet + headerBytes;
        size -= headerBytes;
    }
    if (size < 8)
        return Packet::Other;
    auto matches = [&](const unsigned char* echo) {
        // A datagram socket gets only its own packets; the kernel chose the identifier.
        return quint16(echo[6] << 8 | echo[7]) == sequence &&
               (!s.raw || quint16(echo[4] << 8 | echo[5]) == identifier);
    };
    const int replyType = family == AF_INET ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
    if (icmp[0] == replyType)
        return matches(icmp) ? Packet::Reply : Packet::Other;
    const int unreachableType = family == AF_INET ? ICMP_DEST_UNREACH : ICMP6_DST_UNREACH;
    if (icmp[0] != unreachableType)
        return Packet::Other;
    // The report quotes the request: its IP header (IPv4: variable, IPv6: 40 bytes), then the
    // first eight bytes of the echo request.
    const unsigned char* quoted = icmp + 8;
    const ssize_t left = size - 8;
    const ssize_t header = family == AF_INET ? (left > 0 ? (quoted[0] & 0x0f) * 4 : 0) : 40;
    if (left < header + 8)
        return Packet::Other;
    return matches(quoted + header) ? Packet::Unreachable : Packet::Other;
}

} // namespace

Result echo(const QString& host, int timeoutMs, int count, const std::function<bool()>& cancelled)
{
    Result result;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!resolve(host, address, length, &result.error))
        return result;
    const int family = address.ss_family;
    Socket s;
    if (!openSocket(family, s, &result.error))
        return result;

    const quint16 identifier = nextIdentifier();
    for (int i = 0; i < count; ++i) {
        const quint16 sequence = quint16(i + 1);
        std::array<unsigned char, 8 + dataBytes> request{};
        request[0] = family == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
        request[4] = identifier >> 8;
        request[5] = identifier & 0xff;
        request[6] = sequence >> 8;
        request[7] = sequence & 0xff;
        for (int b = 0; b < dataBytes; ++b)
            request[8 + b] = static_cast<unsigned char>('a' + b % 23);
        if (family == AF_INET) {
            // The kernel fills in the ICMPv6 checksum itself, and that of datagram sockets.
            const quint16 sum = checksum(request.data(), request.size());
            request[2] = sum >> 8;
            request[3] = sum & 0xff;
        }
        QDeadlineTimer deadline(timeoutMs);
        // A request that cannot be sent (unreachable network) is a request without an answer.
        if (::sendto(s.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address), length) < 0)
            continue;
        while (!deadline.hasExpired()) {
            if (cancelled && cancelled())
                return result;
            pollfd p{s.fd, POLLIN, 0};
            const int wait = int(std::min<qint64>(deadline.remainingTime(), pollStepMs));
            const int ready = ::poll(&p, 1, wait);
            if (ready <= 0)
                continue;
            std::array<unsigned char, 1500> packet{};
            const ssize_t got = ::recv(s.fd, packet.data(), packet.size(), MSG_DONTWAIT);
            const Packet kind = got > 0 ? classify(packet.data(), got, family, s, identifier, sequence) : Packet::Other;
            if (kind == Packet::Reply) {
                result.answered = true;
                return result;
            }
            if (kind == Packet::Unreachable)
                break;
        }
    }
    return result;
}

} // namespace tb::ping
