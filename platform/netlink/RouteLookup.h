#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::netlink {

/// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

/// The kernel's choice for traffic to one address, as `ip route get` shows it.
struct RouteAnswer {
    std::uint8_t type = 0;  // RTN_UNICAST, RTN_LOCAL, …
    int outputInterface = 0;
};

/// Asks the kernel (RTM_GETROUTE, policy rules and every table included) how it would send to
/// `address`. None when it has no route ("network unreachable", a blackhole, a prohibit
/// rule). Throws std::system_error when rtnetlink itself fails. Blocks only on the kernel;
/// any thread, in the caller's network namespace.
std::optional<RouteAnswer> lookupRoute(const IpAddress& address);

/// The address a literal IPv4 or IPv6 text stands for; none for a name.
std::optional<IpAddress> parseIpLiteral(const std::string& text);

/// The addresses `host` resolves to (a literal gives itself). Empty when the name cannot be
/// resolved now. May ask the DNS and block for its time-out; never on the main thread.
std::vector<IpAddress> resolveHost(const std::string& host);

}  // namespace quorvel::netlink
