#include "platform/netlink/NetworkReachabilityMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/netlink/RoutingDump.h"

namespace quorvel {

namespace {

/// A socket that receives the kernel's link and route change notices.
int openEventSocket() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "netlink socket");
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "netlink bind");
    }
    return fd;
}

/// Empties the event socket. The notices themselves are not read: any change means a fresh
/// read of the whole table, which also covers notices lost to a full buffer (ENOBUFS).
void drain(int fd) {
    alignas(nlmsghdr) char buffer[16 * 1024];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0 && errno == ENOBUFS) {
            continue;
        }
        if (received <= 0) {
            return;
        }
    }
}

}  // namespace

NetworkReachabilityMonitor::NetworkReachabilityMonitor(std::shared_ptr<AppLogging> logger)
    : logger_(std::move(logger)), subject_(false) {
    // Correct before the first change arrives.
    subject_.send(readOnline());
}

NetworkReachabilityMonitor::~NetworkReachabilityMonitor() {
    stopMonitoring();
}

bool NetworkReachabilityMonitor::readOnline() {
    try {
        const auto snapshot = netlink::dumpRouting();
        return netlink::hasUsableDefaultRoute(snapshot.links, snapshot.routes);
    } catch (const std::system_error& error) {
        if (!reportedFailure_) {
            reportedFailure_ = true;
            logger_->error(std::string("Cannot read the routing table, counting as offline: ") +
                           error.what());
        }
        return false;
    }
}

void NetworkReachabilityMonitor::startMonitoring() {
    std::lock_guard lock(mutex_);
    if (monitoring_) {
        return;
    }
    int events = -1;
    try {
        events = openEventSocket();
    } catch (const std::system_error& error) {
        logger_->error(std::string("Cannot watch the network, the flag stays as read: ") +
                       error.what());
        return;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(events);
        logger_->error("Cannot watch the network: no eventfd");
        return;
    }
    monitoring_ = true;
    thread_ = std::thread([this, events, wake = wakeFd_] { run(events, wake); });
}

void NetworkReachabilityMonitor::stopMonitoring() {
    std::thread thread;
    int wake = -1;
    {
        std::lock_guard lock(mutex_);
        if (!monitoring_) {
            return;
        }
        monitoring_ = false;
        thread = std::move(thread_);
        wake = std::exchange(wakeFd_, -1);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    thread.join();
    ::close(wake);
}

void NetworkReachabilityMonitor::run(int events, int wake) {
    // A change between the seeding read and the subscription is not lost: read once more.
    subject_.send(readOnline());
    pollfd fds[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            logger_->error("Network watch ended: poll failed");
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            drain(events);
            subject_.send(readOnline());
        }
    }
    ::close(events);
}

}  // namespace quorvel
