// The running app's idle cost: CPU time over a minute of tracking with the panel hidden, and
// its resident memory. Starts the real binary offscreen on a temporary home.
//
//   orbenu_idle_bench [seconds=60]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "platform/UserDefaultsStorage.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// CPU seconds of all threads of a process, from the scheduler's nanosecond counters (the
/// clock-tick counters of /proc/<pid>/stat are too coarse for an idle minute).
double cpuSeconds(pid_t pid) {
    double total = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream schedstat(task.path() / "schedstat");
        double runNanoseconds = 0;
        if (schedstat >> runNanoseconds) {
            total += runNanoseconds / 1e9;
        }
    }
    return total;
}

/// Times the process was woken to run (voluntary context switches).
long wakeups(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

/// A "Vm..." line of /proc/<pid>/status, in MiB.
double statusMiB(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
        }
    }
    return 0;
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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path home = fs::temp_directory_path() / ("orbenu-idle-" + std::to_string(getpid()));
    fs::create_directories(home / "data");
    fs::create_directories(home / "config");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path store = home / "data" / "orbenu" / "defaults.sqlite3";
    {
        auto storage = std::make_shared<quorvel::UserDefaultsStorage>(store);
        quorvel::TrackingState state = quorvel::TrackingState::initial();
        state.isEnabled = true;
        quorvel::TrackingStateRepository(storage).save(state);
    }

    std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                            "HOME=" + home.string(),
                                            "XDG_DATA_HOME=" + (home / "data").string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                            "QT_QPA_PLATFORM=offscreen",
                                            "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& item : environment) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::string binary = ORBENU_BINARY;
    std::string hidden = "--hidden";
    char* args[] = {binary.data(), hidden.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, args, envp.data()) != 0) {
        std::cerr << "could not start " << binary << "\n";
        return 1;
    }

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!hasRunningEntry(store) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    if (!hasRunningEntry(store)) {
        std::cerr << "the app never opened an entry\n";
        kill(pid, SIGKILL);
        return 1;
    }
    std::this_thread::sleep_for(5s);  // let start-up work settle

    const double cpuBefore = cpuSeconds(pid);
    const long wakeupsBefore = wakeups(pid);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpuAfter = cpuSeconds(pid);
    const long wakeupsDuring = wakeups(pid) - wakeupsBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double rss = statusMiB(pid, "VmRSS");
    const double peak = statusMiB(pid, "VmHWM");

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(home);

    const double cpuPercent = (cpuAfter - cpuBefore) / wall * 100.0;
    std::printf("idle over %.1f s: cpu %.3f s = %.4f %% of one core (target < 0.1 %%)\n", wall,
                cpuAfter - cpuBefore, cpuPercent);
    std::printf("wake-ups of the main thread: %ld (%.2f per second)\n", wakeupsDuring,
                static_cast<double>(wakeupsDuring) / wall);
    std::printf("resident memory: %.1f MiB, peak %.1f MiB (target < 80 MiB)\n", rss, peak);
    std::printf("exit after SIGTERM: %s %d\n", WIFEXITED(status) ? "code" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return cpuPercent < 0.1 && rss < 80.0 ? 0 : 2;
}
