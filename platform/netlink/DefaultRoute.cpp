/*
 * Judges online or offline from links, routes and route answers that the caller has already read;
 * it does no I/O and keeps no state. Both rules share one link check, so an interface a route
 * names counts only while it is listed, up and running.
 */
#include "platform/netlink/DefaultRoute.h"

#include <linux/rtnetlink.h>

#include <algorithm>

namespace quorvel::netlink {

namespace {

// An index absent from `links` is unusable, which also covers the 0 that `readAnswer` leaves when
// the reply named no interface.
bool isUsable(const std::vector<LinkState>& links, int index) {
    return std::any_of(links.begin(), links.end(), [&](const LinkState& link) {
        return link.index == index && link.up && link.running;
    });
}

}  // namespace

bool routesToAnyAddress(const std::vector<LinkState>& links,
                        const std::vector<std::optional<RouteAnswer>>& answers) {
    return std::any_of(answers.begin(), answers.end(), [&](const std::optional<RouteAnswer>& a) {
        return a && (a->type == RTN_UNICAST || a->type == RTN_LOCAL) &&
               isUsable(links, a->outputInterface);
    });
}

bool hasUsableDefaultRoute(const std::vector<LinkState>& links,
                           const std::vector<RouteState>& routes) {
    auto usable = [&](int index) { return isUsable(links, index); };
    const bool anyUsableLink = std::any_of(links.begin(), links.end(), [](const LinkState& link) {
        return !link.loopback && link.up && link.running;
    });
    return std::any_of(routes.begin(), routes.end(), [&](const RouteState& route) {
        if (route.table != RT_TABLE_MAIN || route.destinationLength != 0 ||
            route.type != RTN_UNICAST) {
            return false;
        }
        // Needs its own branch: `any_of` over an empty list is false, so routes through a next-hop
        // object would otherwise never count.
        if (route.outputInterfaces.empty()) {
            return route.viaNexthopObject && anyUsableLink;
        }
        return std::any_of(route.outputInterfaces.begin(), route.outputInterfaces.end(), usable);
    });
}

}  // namespace quorvel::netlink
