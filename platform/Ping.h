#pragma once

#include <QString>

#include <functional>

namespace tb::ping {

// Outcome of an echo test. `error` tells why no request could be sent at all (unknown host, no
// permission for ICMP sockets); it is empty when requests went out, answered or not.
struct Result {
    bool answered = false;
    QString error;
};

// Resolves `host` (a name or an IPv4/IPv6 address; never read as an option) and sends up to
// `count` ICMP echo requests of 32 data bytes, each waiting at most `timeoutMs` for its reply;
// answered at the first reply. Uses an unprivileged ICMP datagram socket, or a raw socket when
// the system allows only that. `cancelled` is polled at least every 100 ms and stops the test
// (not answered). Thread-safe.
Result echo(const QString& host, int timeoutMs, int count, const std::function<bool()>& cancelled = {});

} // namespace tb::ping
