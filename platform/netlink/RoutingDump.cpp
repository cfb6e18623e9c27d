/*
 * Takes a snapshot of the kernel's interfaces and routes over a single rtnetlink socket. Each dump
 * is a request followed by a read that runs until the kernel marks its end, first for links, then
 * for routes. The reading loop passes each message to a parser that appends one entry to the
 * snapshot. A request and its read must carry the same sequence number, since replies are matched
 * by it.
 */
#include "platform/netlink/RoutingDump.h"

#include "platform/netlink/NetlinkSocket.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvel::netlink {

namespace {

void requestDump(const Socket& socket, std::uint16_t type, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    // Counts the header and body without the struct's tail padding: 16 + 1 = 17 bytes, though the
    // struct itself takes 20.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    // No single address family is chosen, so one route request brings IPv4 and IPv6 alike.
    request.body.rtgen_family = AF_UNSPEC;
    socket.send(&request, request.header.nlmsg_len, "netlink dump request");
}

void readLink(const nlmsghdr* header, RoutingSnapshot& snapshot) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    snapshot.links.push_back(LinkState{
        .index = info->ifi_index,
        .up = (info->ifi_flags & IFF_UP) != 0,
        .running = (info->ifi_flags & IFF_RUNNING) != 0,
        .loopback = (info->ifi_flags & IFF_LOOPBACK) != 0,
    });
}

void readRoute(const nlmsghdr* header, RoutingSnapshot& snapshot) {
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
    RouteState route{
        .table = message->rtm_table,
        .destinationLength = message->rtm_dst_len,
        .type = message->rtm_type,
        .outputInterfaces = {},
        .viaNexthopObject = false,
    };
    // The bytes left for attributes after the rtmsg. RTA_NEXT lowers it at each step, and RTA_OK
    // ends the walk when no whole attribute fits.
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* attribute = RTM_RTA(message); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
            // The header's table field has only eight bits, so a table such as 1000 is known only
            // from this attribute, which overrides the value taken above.
            case RTA_TABLE:
                if (RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::memcpy(&route.table, RTA_DATA(attribute), sizeof(std::uint32_t));
                }
                break;
            case RTA_OIF:
                if (RTA_PAYLOAD(attribute) >= sizeof(int)) {
                    int index = 0;
                    std::memcpy(&index, RTA_DATA(attribute), sizeof index);
                    route.outputInterfaces.push_back(index);
                }
                break;
            // A multipath route lists its hops as records of varying length, and each adds its
            // interface. `left` must shrink before `hop` moves, because the length is read from
            // the current record: two 16-byte hops take it from 32 to 16 to 0.
            case RTA_MULTIPATH: {
                auto* hop = static_cast<rtnexthop*>(RTA_DATA(attribute));
                int left = static_cast<int>(RTA_PAYLOAD(attribute));
                while (RTNH_OK(hop, left)) {
                    route.outputInterfaces.push_back(hop->rtnh_ifindex);
                    left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
                    hop = RTNH_NEXT(hop);
                }
                break;
            }
            case RTA_NH_ID:
                route.viaNexthopObject = true;
                break;
            default:
                break;
        }
    }
    snapshot.routes.push_back(std::move(route));
}

/// Reads the replies to one dump request until its end.
void readDump(int fd, std::uint32_t sequence, RoutingSnapshot& snapshot) {
    alignas(nlmsghdr) char buffer[64 * 1024];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "netlink dump");
        }
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // Skips messages that answer another request; the loop still advances to the next
            // header.
            if (header->nlmsg_seq != sequence) {
                continue;
            }
            switch (header->nlmsg_type) {
                // One dump may span several receives, so only this message ends the read normally.
                case NLMSG_DONE:
                    return;
                case NLMSG_ERROR: {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                    // The kernel sends errno values negated: -13 becomes 13, EACCES.
                    throw std::system_error(-error->error, std::generic_category(),
                                            "netlink dump refused");
                }
                case RTM_NEWLINK:
                    readLink(header, snapshot);
                    break;
                case RTM_NEWROUTE:
                    readRoute(header, snapshot);
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace

RoutingSnapshot dumpRouting() {
    Socket socket;
    RoutingSnapshot snapshot;
    requestDump(socket, RTM_GETLINK, 1);
    readDump(socket.fd(), 1, snapshot);
    // The link dump has to be read to its end first, as a netlink socket runs one dump at a time.
    // The two dumps are not atomic together: a route may name an interface that appeared after the
    // links were read.
    requestDump(socket, RTM_GETROUTE, 2);
    readDump(socket.fd(), 2, snapshot);
    return snapshot;
}

}  // namespace quorvel::netlink
