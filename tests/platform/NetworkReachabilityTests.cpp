/*
 * Checks how the machine is judged online, first as pure rules over made-up links and routes, then
 * with the real monitor on a real kernel. The rule tests pass tables of links and routes to two
 * functions, one for the default route and one for the kernel's answers about a backend's
 * addresses. The monitor tests run in a thread with its own network namespace, where shell
 * commands change links and routes and a flag log records what subscribers are sent. Each change
 * is followed by a wait for the opposite flag, so a stale value cannot satisfy the next step.
 * Where a namespace or veth pair cannot be made, those tests are skipped.
 */
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/netlink/DefaultRoute.h"
#include "platform/netlink/NetworkReachabilityMonitor.h"
#include "support/Fakes.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using netlink::LinkState;
using netlink::RouteState;

// A route that passes the rule if one of its interfaces is usable. The tests start from it and
// alter the field in question, so a rejection can be traced to that field.
RouteState defaultRoute(std::vector<int> interfaces) {
    return RouteState{.table = RT_TABLE_MAIN,
                      .destinationLength = 0,
                      .type = RTN_UNICAST,
                      .outputInterfaces = std::move(interfaces),
                      .viaNexthopObject = false};
}

TEST(DefaultRouteRule, OnlineOnlyThroughAnUpAndRunningInterfaceOnTheMainDefaultRoute) {
    // Loopback is up and running too, so it can be ruled out only by its own flag. The interface
    // without carrier is up but not running, which separates those two conditions.
    const LinkState lo{.index = 1, .up = true, .running = true, .loopback = true};
    const LinkState eth{.index = 2, .up = true, .running = true, .loopback = false};
    const LinkState noCarrier{.index = 3, .up = true, .running = false, .loopback = false};
    const LinkState adminDown{.index = 4, .up = false, .running = false, .loopback = false};
    const std::vector<LinkState> links = {lo, eth, noCarrier, adminDown};

    RouteState otherTable = defaultRoute({2});
    otherTable.table = 100;
    RouteState notDefault = defaultRoute({2});
    notDefault.destinationLength = 24;
    RouteState unreachable = defaultRoute({});
    unreachable.type = RTN_UNREACHABLE;
    // A route through a next-hop object names no interface itself, so the rule has to judge it by
    // the links instead.
    RouteState viaObject = defaultRoute({});
    viaObject.viaNexthopObject = true;

    struct Case {
        const char* name;
        std::vector<LinkState> links;
        std::vector<RouteState> routes;
        bool online;
    };
    // Interface 9 is in no link list and stands for one that has vanished. For {3, 2} the usable
    // hop 2 is enough although 3 has no carrier. With a next-hop object, one running link other
    // than loopback suffices: interface 2 gives online, while loopback plus interface 3 does not.
    const std::vector<Case> cases = {
        {"no routes", links, {}, false},
        {"default through a running interface", links, {defaultRoute({2})}, true},
        {"default through an interface without carrier", links, {defaultRoute({3})}, false},
        {"default through an interface that is down", links, {defaultRoute({4})}, false},
        {"default through an interface that is gone", links, {defaultRoute({9})}, false},
        {"multipath with one usable hop", links, {defaultRoute({3, 2})}, true},
        {"only a subnet route", links, {notDefault}, false},
        {"default in another table", links, {otherTable}, false},
        {"unreachable default", links, {unreachable}, false},
        {"next-hop object with a running interface", links, {viaObject}, true},
        {"next-hop object with only loopback", {lo, noCarrier}, {viaObject}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(netlink::hasUsableDefaultRoute(c.links, c.routes), c.online) << c.name;
    }
}

TEST(BackendRouteRule, OnlineWhenTheKernelRoutesToAnAddressThroughAUsableInterface) {
    const LinkState lo{.index = 1, .up = true, .running = true, .loopback = true};
    const LinkState eth{.index = 2, .up = true, .running = true, .loopback = false};
    const LinkState noCarrier{.index = 3, .up = true, .running = false, .loopback = false};
    const std::vector<LinkState> links = {lo, eth, noCarrier};
    using Answer = std::optional<netlink::RouteAnswer>;
    const Answer viaEth = netlink::RouteAnswer{.type = RTN_UNICAST, .outputInterface = 2};
    // The kernel routes the machine's own addresses through loopback. Such an answer counts as
    // online here, whereas the default route rule disregards loopback.
    const Answer local = netlink::RouteAnswer{.type = RTN_LOCAL, .outputInterface = 1};
    const Answer viaNoCarrier = netlink::RouteAnswer{.type = RTN_UNICAST, .outputInterface = 3};
    const Answer blackhole = netlink::RouteAnswer{.type = RTN_BLACKHOLE, .outputInterface = 0};
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        bool online;
    };
    // An empty optional means that the kernel found no route to that address. One routed address
    // is enough, as in the last row, while an empty list of addresses is offline.
    const std::vector<Case> cases = {
        {"no address known", {}, false},
        {"no route", {std::nullopt}, false},
        {"through a running interface", {viaEth}, true},
        {"this machine", {local}, true},
        {"through an interface without carrier", {viaNoCarrier}, false},
        {"a blackhole", {blackhole}, false},
        {"IPv4 unroutable, IPv6 routed", {std::nullopt, viaEth}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(netlink::routesToAnyAddress(links, c.answers), c.online) << c.name;
    }
}

/// Collects the flags a monitor sends.
class FlagLog {
  public:
    // Flags may arrive on the monitor's thread while the test reads, so access to the list goes
    // through the lock.
    void add(bool flag) {
        std::lock_guard lock(mutex_);
        flags_.push_back(flag);
        changed_.notify_all();
    }
    /// Waits until the latest flag is `expected`; `limit` is scaled to the build and the load.
    bool waitForLatest(bool expected, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        // Looks at the last flag, not at whether the value ever came, so values passing in between
        // do no harm. If the last flag already matches, it returns at once; a step that waits for
        // the same value twice in a row would prove nothing.
        return changed_.wait_for(lock, test::scaled(limit),
                                 [&] { return !flags_.empty() && flags_.back() == expected; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return flags_.size();
    }
    // Searches the whole history, so a value that was sent briefly and then replaced is still
    // found.
    bool everSent(bool flag) {
        std::lock_guard lock(mutex_);
        return std::find(flags_.begin(), flags_.end(), flag) != flags_.end();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> flags_;
};

bool run(const std::string& command) {
    // The shell inherits the network namespace of the calling thread, so commands meant for the
    // private namespace must be run from the body's own thread. Success means exit status 0.
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

/// Runs `body` in a network namespace of its own with a veth pair va/vb (both down, no
/// address); empty, or why that cannot be made here. Namespaces belong to the thread that
/// unshares: a thread of its own keeps the rest of the test process in the real namespace.
std::string inPrivateNamespace(const std::function<void()>& body) {
    // Written by the new thread and read after join(), so it needs no lock.
    std::string skipReason;
    std::thread inNamespace([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skipReason = "cannot make a network namespace here (needs root)";
            return;
        }
        // The pair is created inside the namespace and goes away with it, so there is nothing to
        // clean up.
        if (!run("ip link add va type veth peer name vb")) {
            skipReason = "ip or veth is not available";
            return;
        }
        // Threads started by the body, such as a monitor's, inherit this namespace. An ASSERT that
        // fails in the body ends the body alone.
        body();
    });
    inNamespace.join();
    return skipReason;
}

// The real monitor in a network namespace the test makes for itself, with a veth pair and
// documentation addresses; no packet leaves it. Needs root (or CAP_NET_ADMIN) and veth.
TEST(NetworkReachabilityMonitor, FollowsTheDefaultRouteAndCarrierInAPrivateNamespace) {
    const std::string skipReason = inPrivateNamespace([] {
        auto logger = std::make_shared<test::RecordingLogger>();
        auto monitor = std::make_unique<NetworkReachabilityMonitor>(logger);
        EXPECT_FALSE(monitor->isOnline()) << "a fresh namespace has no default route";
        FlagLog flags;
        auto subscription = monitor->subscribeIsOnline([&](bool flag) { flags.add(flag); });
        monitor->startMonitoring();
        monitor->startMonitoring();
        // The subscription's current value, then the monitor's one read at start: a second
        // start would add another.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(flags.size(), 2u);

        ASSERT_TRUE(
            run("ip addr add 192.0.2.1/24 dev va && ip link set va up && "
                "ip link set vb up"));
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(monitor->isOnline()) << "links up without a default route";

        // Nobody answers at 192.0.2.2. The kernel only needs the gateway to lie in a network
        // reachable on va, which the /24 provides.
        ASSERT_TRUE(run("ip route add default via 192.0.2.2 dev va"));
        EXPECT_TRUE(flags.waitForLatest(true)) << "default route added";
        {
            // This monitor is never started, so its answer can come only from the read in its
            // constructor.
            NetworkReachabilityMonitor seeded(logger);
            EXPECT_TRUE(seeded.isOnline()) << "seeded at creation, before any change";
        }

        // Taking down vb removes the carrier of va, while va itself stays up and the default route
        // stays in the table. Only the running state can turn the flag.
        ASSERT_TRUE(run("ip link set vb down"));
        EXPECT_TRUE(flags.waitForLatest(false)) << "the peer went away: no carrier";
        ASSERT_TRUE(run("ip link set vb up"));
        EXPECT_TRUE(flags.waitForLatest(true)) << "carrier back, route kept";
        ASSERT_TRUE(run("ip route del default"));
        EXPECT_TRUE(flags.waitForLatest(false)) << "default route removed";

        monitor->stopMonitoring();
        // The size is taken after the stop has returned, so a flag sent before that is not held
        // against the monitor.
        const std::size_t afterStop = flags.size();
        ASSERT_TRUE(run("ip route add default via 192.0.2.2 dev va"));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(flags.size(), afterStop) << "nothing is sent once stopped";

        // The route was added while the monitor was stopped and nothing changes afterwards, so
        // this flag has to come from the read made at start.
        monitor->startMonitoring();
        EXPECT_TRUE(flags.waitForLatest(true)) << "monitoring may start again";
        // The flag log is declared after the monitor and would be destroyed before it. Cancelling
        // and resetting here ends the callbacks while the log still exists.
        subscription.cancel();
        monitor.reset();  // stops and joins
        EXPECT_TRUE(logger->errors.empty());
    });
    if (!skipReason.empty()) {
        GTEST_SKIP() << skipReason;
    }
}

// Without a default route (loopback only, a LAN, a VPN's split routes) the backend may well be
// reachable: what counts is the kernel's route to the backend's own address.
TEST(NetworkReachabilityMonitor, FollowsTheRouteToTheBackendWithoutADefaultRoute) {
    const std::string skipReason = inPrivateNamespace([] {
        // A new namespace has its loopback down, so it is brought up here for the checks of this
        // machine's own addresses.
        ASSERT_TRUE(
            run("ip link set lo up && ip addr add 192.0.2.1/24 dev va && "
                "ip link set va up && ip link set vb up"));
        auto logger = std::make_shared<test::RecordingLogger>();
        // Builds a monitor, asks it once and discards it. It is never started, so it suits numeric
        // addresses, which need no lookup on the monitor's thread.
        auto online = [&](const char* host) {
            return NetworkReachabilityMonitor(logger, std::string(host)).isOnline();
        };
        // The monitor without a host runs alongside the others as a control: it sees the same
        // changes but goes by the default route, which this test never adds.
        FlagLog anyHost;
        NetworkReachabilityMonitor withoutHost(logger);
        auto anySubscription = withoutHost.subscribeIsOnline([&](bool flag) { anyHost.add(flag); });
        withoutHost.startMonitoring();
        // Carrier comes up shortly after the link: wait for the LAN route to be usable.
        FlagLog lan;
        // No machine has the address 192.0.2.7. It lies in the /24 on va, and the route to it is
        // what counts, not a reply.
        NetworkReachabilityMonitor lanBackend(logger, std::string("192.0.2.7"));
        auto lanSubscription = lanBackend.subscribeIsOnline([&](bool flag) { lan.add(flag); });
        lanBackend.startMonitoring();
        ASSERT_TRUE(lan.waitForLatest(true)) << "a backend on the LAN";

        EXPECT_TRUE(online("127.0.0.1")) << "a backend on this machine";
        EXPECT_TRUE(online("192.0.2.1")) << "this machine by its LAN address";
        EXPECT_FALSE(online("198.51.100.7")) << "no route at all";
        EXPECT_FALSE(withoutHost.isOnline()) << "the rule without a host wants a default route";

        // A name resolves on the monitor's thread: /etc/hosts has localhost.
        FlagLog byName;
        NetworkReachabilityMonitor named(logger, std::string("localhost"));
        auto namedSubscription = named.subscribeIsOnline([&](bool flag) { byName.add(flag); });
        named.startMonitoring();
        EXPECT_TRUE(byName.waitForLatest(true)) << "localhost by name";

        // A VPN's split route, then one in a table of its own behind a policy rule.
        FlagLog split;
        NetworkReachabilityMonitor vpnBackend(logger, std::string("198.51.100.7"));
        auto splitSubscription = vpnBackend.subscribeIsOnline([&](bool flag) { split.add(flag); });
        vpnBackend.startMonitoring();
        ASSERT_TRUE(run("ip route add 198.51.100.0/24 via 192.0.2.2 dev va"));
        EXPECT_TRUE(split.waitForLatest(true)) << "split route added";
        ASSERT_TRUE(
            run("ip route add 203.0.113.0/24 via 192.0.2.2 dev va table 100 && "
                "ip rule add to 203.0.113.0/24 table 100"));
        EXPECT_TRUE(online("203.0.113.7")) << "routed by a policy rule";

        ASSERT_TRUE(run("ip link set vb down"));
        EXPECT_TRUE(lan.waitForLatest(false)) << "no carrier on the way to the LAN";
        EXPECT_TRUE(split.waitForLatest(false)) << "nor on the VPN's route";
        EXPECT_TRUE(online("127.0.0.1")) << "this machine stays reachable";
        EXPECT_FALSE(withoutHost.isOnline());
        EXPECT_FALSE(anyHost.everSent(true)) << "the rule without a host never saw the backend";
        EXPECT_TRUE(logger->errors.empty());
    });
    if (!skipReason.empty()) {
        ORBENU_SKIP_WITHOUT("network namespace", skipReason);
    }
}

}  // namespace
}  // namespace quorvel
