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
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_RULE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "netlink bind");
    }
    // IPv6 policy rules have no group bit of the old kind. Without them a v6 rule change is
    // seen only with the next route change.
    const int v6Rules = RTNLGRP_IPV6_RULE;
    ::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &v6Rules, sizeof v6Rules);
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

/// How often a backend name that did not resolve is tried again while nothing else changes.
constexpr int kUnresolvedRetryMs = 30000;

}  // namespace

NetworkReachabilityMonitor::NetworkReachabilityMonitor(std::shared_ptr<AppLogging> logger,
                                                       std::optional<std::string> backendHost)
    : logger_(std::move(logger)), backendHost_(std::move(backendHost)), subject_(false) {
    // A literal needs no DNS; a name is looked up once monitoring starts, off this thread.
    if (backendHost_) {
        if (auto literal = netlink::parseIpLiteral(*backendHost_)) {
            backendAddresses_.push_back(*literal);
        }
    }
    // Correct before the first change arrives.
    subject_.send(readOnline());
}

NetworkReachabilityMonitor::~NetworkReachabilityMonitor() {
    stopMonitoring();
}

bool NetworkReachabilityMonitor::readOnline() {
    try {
        const auto snapshot = netlink::dumpRouting();
        if (backendAddresses_.empty()) {
            return netlink::hasUsableDefaultRoute(snapshot.links, snapshot.routes);
        }
        std::vector<std::optional<netlink::RouteAnswer>> answers;
        for (const auto& address : backendAddresses_) {
            answers.push_back(netlink::lookupRoute(address));
        }
        return netlink::routesToAnyAddress(snapshot.links, answers);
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

/// One lookup of the backend's name, on a thread of its own: the monitor thread polls `done`
/// and takes the result, and a stop never waits for the DNS. Whichever lets go last closes it.
struct NetworkReachabilityMonitor::Resolution {
    Resolution() : done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Resolution() {
        if (done >= 0) {
            ::close(done);
        }
    }
    Resolution(const Resolution&) = delete;
    Resolution& operator=(const Resolution&) = delete;

    const int done;
    std::mutex mutex;
    std::vector<netlink::IpAddress> addresses;
};

bool NetworkReachabilityMonitor::resolvesByName() const {
    return backendHost_ && !netlink::parseIpLiteral(*backendHost_);
}

void NetworkReachabilityMonitor::startResolving() {
    if (!resolvesByName() || resolving_) {
        return;
    }
    auto resolution = std::make_shared<Resolution>();
    if (resolution->done < 0) {
        return;  // tried again with the next change
    }
    resolving_ = resolution;
    std::thread([resolution, host = *backendHost_] {
        auto addresses = netlink::resolveHost(host);
        {
            std::lock_guard lock(resolution->mutex);
            resolution->addresses = std::move(addresses);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(resolution->done, &one, sizeof one);
    }).detach();
}

bool NetworkReachabilityMonitor::finishResolving() {
    std::vector<netlink::IpAddress> addresses;
    {
        std::lock_guard lock(resolving_->mutex);
        addresses = std::move(resolving_->addresses);
    }
    resolving_.reset();
    if (addresses.empty() && !backendAddresses_.empty()) {
        // A DNS hiccup during a change keeps what the name last resolved to.
        return false;
    }
    if (addresses == backendAddresses_) {
        return false;
    }
    backendAddresses_ = std::move(addresses);
    return true;
}

void NetworkReachabilityMonitor::run(int events, int wake) {
    // A change between the seeding read and the subscription is not lost: read once more.
    subject_.send(readOnline());
    startResolving();
    for (;;) {
        pollfd fds[3] = {{events, POLLIN, 0},
                         {wake, POLLIN, 0},
                         {resolving_ ? resolving_->done : -1, POLLIN, 0}};
        const bool unresolved = resolvesByName() && backendAddresses_.empty() && !resolving_;
        const int ready = ::poll(fds, 3, unresolved ? kUnresolvedRetryMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            logger_->error("Network watch ended: poll failed");
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (ready == 0) {
            startResolving();
            continue;
        }
        if (fds[2].revents != 0 && finishResolving()) {
            subject_.send(readOnline());
        }
        if (fds[0].revents != 0) {
            drain(events);
            // At once with what is known; the name is looked up again too, as a VPN or a LAN
            // may bring a DNS of its own that answers differently.
            subject_.send(readOnline());
            startResolving();
        }
    }
    ::close(events);
    // A lookup still under way ends on its own and is dropped.
    resolving_.reset();
}

}  // namespace quorvel
