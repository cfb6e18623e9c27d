// The running app's idle cost on a real X server: the real binary, tracking, on Xvfb with
// openbox and a private session bus, on a temporary home. Measured over the whole process (all
// threads): CPU time as a share of one core, wake-ups (voluntary and involuntary context
// switches) per second, and resident memory; first with the panel hidden, then shown.
//
//   orbenu_idle_bench [seconds=300] [hidden|shown|both=both]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/DisplaySession.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Targets for the hidden panel on the reference machine.
constexpr double kCpuPercentTarget = 0.05;
constexpr double kWakeupsPerSecondTarget = 0.6;
constexpr double kRssMiBTarget = 60.0;

struct Sample {
    double cpuSeconds = 0;
    long contextSwitches = 0;
    int threads = 0;
    /// Context switches per thread, by thread id, with the thread's name.
    std::map<std::string, std::pair<std::string, long>> perThread;
};

/// A "key: number" line of a /proc status file.
std::optional<double> statusValue(const fs::path& file, const std::string& key) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

/// CPU time from the scheduler's nanosecond counters (the clock-tick counters of
/// /proc/<pid>/stat are too coarse for an idle process) and context switches, summed over
/// every thread of the process.
Sample sample(pid_t pid) {
    Sample total;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double runNanoseconds = 0;
        if (schedstat >> runNanoseconds) {
            total.cpuSeconds += runNanoseconds / 1e9;
        }
        const fs::path status = task.path() / "status";
        const auto switches =
            static_cast<long>(statusValue(status, "voluntary_ctxt_switches").value_or(0) +
                              statusValue(status, "nonvoluntary_ctxt_switches").value_or(0));
        total.contextSwitches += switches;
        ++total.threads;
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        total.perThread[task.path().filename().string()] = {name, switches};
    }
    return total;
}

bool hasRunningEntry(const fs::path& store) {
    if (!fs::exists(store)) {
        return false;
    }
    auto storage = std::make_shared<quorvel::UserDefaultsStorage>(store);
    for (const auto& entry : quorvel::TimeEntryRepository(storage).allEntries()) {
        if (entry.isRunning()) {
            return true;
        }
    }
    return false;
}

struct Result {
    double wall = 0;
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    double rssMiB = 0;
    double peakMiB = 0;
    int threads = 0;
    /// Wake-ups per second of the threads that woke during the measurement, busiest first.
    std::vector<std::pair<std::string, double>> busiestThreads;
};

std::optional<Result> measure(bool panelShown, int seconds) {
    const fs::path home = fs::temp_directory_path() / ("orbenu-idle-" + std::to_string(getpid()) +
                                                       (panelShown ? "-shown" : "-hidden"));
    fs::remove_all(home);
    for (const char* dir : {"data", "config", "cache", "runtime"}) {
        fs::create_directories(home / dir);
    }
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path store = home / "data" / "orbenu" / "defaults.sqlite3";
    {
        auto storage = std::make_shared<quorvel::UserDefaultsStorage>(store);
        quorvel::TrackingState state = quorvel::TrackingState::initial();
        state.isEnabled = true;
        quorvel::TrackingStateRepository(storage).save(state);
    }

    // Its own openbox and session bus come with it; the app gets its own home below.
    quorvel::test::DisplaySession session(quorvel::test::DisplaySession::Kind::x11);

    std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                            "HOME=" + home.string(),
                                            "XDG_DATA_HOME=" + (home / "data").string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_CACHE_HOME=" + (home / "cache").string(),
                                            "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                            "DISPLAY=" + session.x11Display(),
                                            "DBUS_SESSION_BUS_ADDRESS=" + session.busAddress(),
                                            "QT_QPA_PLATFORM=xcb",
                                            "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& item : environment) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::string binary = ORBENU_BINARY;
    std::string hidden = "--hidden";
    std::vector<char*> args = {binary.data()};
    if (!panelShown) {
        args.push_back(hidden.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) {
        std::cerr << "could not start " << binary << "\n";
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!hasRunningEntry(store) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    if (!hasRunningEntry(store)) {
        std::cerr << "the app never opened an entry\n";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    std::this_thread::sleep_for(5s);  // let start-up work settle

    const Sample before = sample(pid);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample after = sample(pid);
    Result result;
    result.wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    result.rssMiB = statusValue(status, "VmRSS").value_or(0) / 1024.0;
    result.peakMiB = statusValue(status, "VmHWM").value_or(0) / 1024.0;
    result.threads = after.threads;
    result.cpuPercent = (after.cpuSeconds - before.cpuSeconds) / result.wall * 100.0;
    result.wakeupsPerSecond =
        static_cast<double>(after.contextSwitches - before.contextSwitches) / result.wall;
    for (const auto& [tid, thread] : after.perThread) {
        const auto earlier = before.perThread.find(tid);
        const long woke =
            thread.second - (earlier != before.perThread.end() ? earlier->second.second : 0);
        if (woke > 0) {
            result.busiestThreads.emplace_back(thread.first,
                                               static_cast<double>(woke) / result.wall);
        }
    }
    std::sort(result.busiestThreads.begin(), result.busiestThreads.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });

    kill(pid, SIGTERM);
    int exitStatus = 0;
    waitpid(pid, &exitStatus, 0);
    if (!WIFEXITED(exitStatus) || WEXITSTATUS(exitStatus) != 0) {
        std::cerr << "the app did not end cleanly on SIGTERM\n";
    }
    fs::remove_all(home);
    return result;
}

void print(const char* mode, const Result& r) {
    std::printf("panel %s, %.1f s on Xvfb + openbox:\n", mode, r.wall);
    std::printf("  cpu          %.4f %% of one core (target < %.2f %%, panel hidden)\n",
                r.cpuPercent, kCpuPercentTarget);
    std::printf("  wake-ups     %.3f per second, all threads (target <= %.1f, panel hidden)\n",
                r.wakeupsPerSecond, kWakeupsPerSecondTarget);
    std::printf(
        "  memory       %.1f MiB resident, peak %.1f MiB (target < %.0f MiB, panel "
        "hidden)\n",
        r.rssMiB, r.peakMiB, kRssMiBTarget);
    std::printf("  threads      %d\n", r.threads);
    for (const auto& [name, perSecond] : r.busiestThreads) {
        std::printf("    %-16s %.3f wake-ups per second\n", name.c_str(), perSecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string mode = argc > 2 ? argv[2] : "both";
    if (seconds <= 0 || (mode != "hidden" && mode != "shown" && mode != "both")) {
        std::cerr << "usage: orbenu_idle_bench [seconds=300] [hidden|shown|both]\n";
        return 64;
    }
    int code = 0;
    try {
        if (mode != "shown") {
            const auto hidden = measure(false, seconds);
            if (!hidden) {
                return 1;
            }
            print("hidden", *hidden);
            const bool met = hidden->cpuPercent < kCpuPercentTarget &&
                             hidden->wakeupsPerSecond <= kWakeupsPerSecondTarget &&
                             hidden->rssMiB < kRssMiBTarget;
            std::printf("  targets      %s\n", met ? "met" : "missed");
            code = met ? 0 : 2;
        }
        if (mode != "hidden") {
            const auto shown = measure(true, seconds);
            if (!shown) {
                return 1;
            }
            print("shown", *shown);
        }
    } catch (const std::exception& error) {
        std::cerr << "cannot set up the display: " << error.what() << "\n";
        return 1;
    }
    return code;
}
