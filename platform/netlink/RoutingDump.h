#pragma once

#include <vector>

#include "platform/netlink/DefaultRoute.h"

namespace quorvel::netlink {

struct RoutingSnapshot {
    std::vector<LinkState> links;
    std::vector<RouteState> routes;
};

/// Reads every interface and every IPv4 and IPv6 route of the caller's network namespace
/// over a short-lived rtnetlink socket. Throws std::system_error when the kernel refuses.
/// Blocks only on the kernel; any thread.
RoutingSnapshot dumpRouting();

}  // namespace quorvel::netlink
