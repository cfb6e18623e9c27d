/*
 * Meters a running process through /proc, and starts, pins and ends processes. A ProcessMeter
 * takes a baseline of the threads' counters when built; poll() adds their growth since the last
 * reading, and cost() turns the sums into rates over the wall time its caller gives. A last poll()
 * therefore belongs right before cost(), or the end of the window is missing. A pid from
 * spawnProcess is the caller's to reap, which endProcess does.
 */
#include "IdleProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quorvel::bench {

namespace fs = std::filesystem;

namespace {

/// A "key: number" line of a /proc status file.
std::optional<double> statusValue(const fs::path& file, const std::string& key) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);) {
        // The colon belongs to the match, so a key that merely begins a longer one does not hit.
        // stod skips the blanks and stops at the unit: "VmRSS: 20480 kB" gives 20480.
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

ProcessMeter::ProcessMeter(pid_t pid) : pid_(pid) {
    read(/*counting=*/false);
}

void ProcessMeter::poll() {
    read(/*counting=*/true);
}

void ProcessMeter::read(bool counting) {
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double runNanoseconds = 0;
        if (!(schedstat >> runNanoseconds)) {
            continue;  // it ended meanwhile
        }
        const fs::path status = task.path() / "status";
        const double cpu = runNanoseconds / 1e9;
        const auto wakeups =
            static_cast<long>(statusValue(status, "voluntary_ctxt_switches").value_or(0));
        const auto preemptions =
            static_cast<long>(statusValue(status, "nonvoluntary_ctxt_switches").value_or(0));
        // Keyed by thread id. An entry outlives its thread, so what an ended thread used still
        // counts in cost().
        const auto [it, isNew] = threads_.try_emplace(task.path().filename().string());
        Thread& thread = it->second;
        if (isNew) {
            std::getline(std::ifstream(task.path() / "comm"), thread.name);
        }
        // A thread first seen within the window started within it, from nothing.
        if (counting) {
            // The counters are totals since the thread began, so only their growth is added: 0.250
            // s after 0.240 s adds 0.010 s.
            thread.usedCpuSeconds += cpu - thread.cpuSeconds;
            thread.woke += wakeups - thread.wakeups;
            thread.preempted += preemptions - thread.preemptions;
        }
        thread.cpuSeconds = cpu;
        thread.wakeups = wakeups;
        thread.preemptions = preemptions;
    }
}

Cost ProcessMeter::cost(double wallSeconds) const {
    Cost cost;
    double cpu = 0;
    long woke = 0;
    long preempted = 0;
    for (const auto& [tid, thread] : threads_) {
        cpu += thread.usedCpuSeconds;
        woke += thread.woke;
        preempted += thread.preempted;
        if (thread.woke > 0) {
            cost.busiestThreads.emplace_back(thread.name,
                                             static_cast<double>(thread.woke) / wallSeconds);
        }
    }
    // With 0.05 s of CPU and 20 wake-ups over 10 s: 0.5 percent, 2 wake-ups per second and 2.5 ms
    // per wake-up. `wallSeconds` must be above zero.
    cost.cpuPercent = cpu / wallSeconds * 100.0;
    cost.wakeupsPerSecond = static_cast<double>(woke) / wallSeconds;
    cost.preemptionsPerSecond = static_cast<double>(preempted) / wallSeconds;
    cost.cpuPerWakeupMs = woke > 0 ? cpu * 1000.0 / static_cast<double>(woke) : 0;
    // The memory and the thread count below are those of this moment, not of the window; VmRSS is
    // in kB, so 20480 becomes 20 MiB.
    cost.residentMiB =
        statusValue("/proc/" + std::to_string(pid_) + "/status", "VmRSS").value_or(0) / 1024.0;
    std::error_code error;
    for ([[maybe_unused]] const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
        ++cost.threads;
    }
    std::sort(cost.busiestThreads.begin(), cost.busiestThreads.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return cost;
}

bool pinToCpu(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    bool pinned = true;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const pid_t thread = std::stoi(task.path().filename().string());
        // The call sets one thread's affinity, hence the loop. It stands before `&& pinned` so
        // that one failure does not keep the remaining threads from being moved.
        pinned = sched_setaffinity(thread, sizeof set, &set) == 0 && pinned;
    }
    return pinned && !error;
}

pid_t spawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const fs::path& log) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    std::vector<char*> argp;
    // posix_spawnp wants mutable, null-terminated pointer arrays. These point into `args` and
    // `env`, which must stay unchanged until the call returns.
    for (auto& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& item : env) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open above: stderr then shares stdout's log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv.front());
    }
    return pid;
}

bool endProcess(pid_t pid, int signal, std::chrono::seconds grace) {
    // kill() takes 0 and -1 as whole groups of processes, so the -1 that callers keep for "not
    // running" must never reach it.
    if (pid <= 0) {
        return false;
    }
    ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // No such child to wait for, for instance because it was reaped already: its exit status
        // is unknown.
        if (ended < 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The blocking waitpid has reaped the killed process; needing the kill counts as failure.
    return false;
}

}  // namespace quorvel::bench
