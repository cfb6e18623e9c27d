/*
 * Turns host text into IP addresses and asks the kernel, over rtnetlink, which route it would take
 * to one of them. Each route lookup opens its own socket, sends one request and reads until the
 * matching reply, so calls share no state. Address bytes stay in network order from parser or
 * resolver to request. Socket failures throw std::system_error, while a kernel error reply or a
 * failed name lookup gives an empty result.
 */
#include "platform/netlink/RouteLookup.h"

#include "platform/netlink/NetlinkSocket.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvel::netlink {

namespace {

// Any family but AF_INET is taken as IPv6; the request's attribute buffer is sized for those 16
// bytes.
std::size_t addressLength(const IpAddress& address) {
    return address.family == AF_INET ? 4 : 16;
}

// RTA_NEXT lowers `length` at each step and RTA_OK ends the walk when the rest cannot hold an
// attribute. The interface stays 0 if no RTA_OIF is found.
RouteAnswer readAnswer(const nlmsghdr* header) {
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
    RouteAnswer answer{.type = message->rtm_type, .outputInterface = 0};
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* attribute = RTM_RTA(message); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
            std::memcpy(&answer.outputInterface, RTA_DATA(attribute), sizeof(int));
        }
    }
    return answer;
}

}  // namespace

std::optional<RouteAnswer> lookupRoute(const IpAddress& address) {
    Socket socket;
    struct {
        nlmsghdr header;
        rtmsg body;
        alignas(rtattr) char attributes[RTA_SPACE(16)];
    } request{};
    const std::size_t length = addressLength(address);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = static_cast<unsigned char>(address.family);
    // The prefix length is in bits: 32 for IPv4 or 128 for IPv6, so the question is about this
    // single address.
    request.body.rtm_dst_len = static_cast<unsigned char>(length * 8);
    auto* destination = reinterpret_cast<rtattr*>(request.attributes);
    destination->rta_type = RTA_DST;
    destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(destination), address.bytes.data(), length);
    // Counts only the bytes in use, not the whole struct: 28 + 8 = 36 for IPv4, 28 + 20 = 48 for
    // IPv6.
    request.header.nlmsg_len =
        static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(length));

    socket.send(&request, request.header.nlmsg_len, "netlink route request");
    alignas(nlmsghdr) char buffer[8 * 1024];
    for (;;) {
        const ssize_t received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "netlink route answer");
        }
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // Skips messages that do not carry the sequence number set in the request.
            if (header->nlmsg_seq != 1) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The kernel's "no route" in all its forms: unreachable, blackhole, prohibit.
                return std::nullopt;
            }
            if (header->nlmsg_type == RTM_NEWROUTE) {
                return readAnswer(header);
            }
        }
        if (received == 0) {
            return std::nullopt;
        }
    }
}

std::optional<IpAddress> parseIpLiteral(const std::string& text) {
    IpAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

std::vector<IpAddress> resolveHost(const std::string& host) {
    if (auto literal = parseIpLiteral(host)) {
        return {*literal};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return {};
    }
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        IpAddress address;
        if (entry->ai_family == AF_INET) {
            address.family = AF_INET;
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6) {
            address.family = AF_INET6;
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        // Drops duplicates but keeps the resolver's order; `finishResolving` compares whole lists,
        // so a new order counts as a change.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace quorvel::netlink
