#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/netlink/RouteLookup.h"

namespace quorvel::netlink {

/// What the routing rule needs of a network interface.
struct LinkState {
    int index = 0;
    bool up = false;       // administratively up (IFF_UP)
    bool running = false;  // carrier present (IFF_RUNNING)
    bool loopback = false;
};

/// What the routing rule needs of a route.
struct RouteState {
    std::uint32_t table = 0;
    std::uint8_t destinationLength = 0;
    std::uint8_t type = 0;  // RTN_*
    /// Interfaces the route leaves through: its own, or each next hop's.
    std::vector<int> outputInterfaces;
    /// The route names a next-hop object instead of interfaces.
    bool viaNexthopObject = false;
};

/// Online: a default route of the main table leaves through an interface that is up and
/// running. A route through a next-hop object, whose interfaces the route does not name,
/// counts when any interface other than loopback is up and running. Pure; any thread.
bool hasUsableDefaultRoute(const std::vector<LinkState>& links,
                           const std::vector<RouteState>& routes);

/// Online for one server: the kernel's route to at least one of its addresses (`answers`, one
/// per address, none where the kernel has no route) is a unicast or local route leaving
/// through an interface that is up and running; loopback counts, for a server on this
/// machine. Pure; any thread.
bool routesToAnyAddress(const std::vector<LinkState>& links,
                        const std::vector<std::optional<RouteAnswer>>& answers);

}  // namespace quorvel::netlink
