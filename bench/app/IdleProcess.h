#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::bench {

/// A process's cost over a window.
struct Cost {
    double cpuPercent = 0;
    /// Voluntary context switches per second: each is a sleep that a wake-up ends.
    double wakeupsPerSecond = 0;
    /// Preemptions per second: the machine's load, not the process's doing.
    double preemptionsPerSecond = 0;
    /// CPU milliseconds per wake-up.
    double cpuPerWakeupMs = 0;
    double residentMiB = 0;
    int threads = 0;
    /// Wake-ups per second of the threads that woke, busiest first.
    std::vector<std::pair<std::string, double>> busiestThreads;
};

/// Follows what one process's threads use over a window, from the scheduler's nanosecond
/// counters (the clock-tick counters of /proc/<pid>/stat are too coarse for a resting process)
/// and their context switches. Threads come and go (Qt's pooled ones end after a while idle):
/// polled often, a thread that ends loses only what it used since the last poll.
/// Thread contract: one thread.
class ProcessMeter {
  public:
    /// The window starts now.
    explicit ProcessMeter(pid_t pid);
    /// Adds what each thread used since the last poll.
    void poll();
    /// What the process used since the window started, over `wallSeconds`.
    Cost cost(double wallSeconds) const;

  private:
    struct Thread {
        std::string name;
        // Last seen.
        double cpuSeconds = 0;
        long wakeups = 0;
        long preemptions = 0;
        // Used within the window.
        double usedCpuSeconds = 0;
        long woke = 0;
        long preempted = 0;
    };
    void read(bool counting);

    pid_t pid_;
    std::map<std::string, Thread> threads_;
};

/// Keeps every thread of the process on `cpu` from now on (threads it starts later inherit
/// that); false when a thread could not be moved.
bool pinToCpu(pid_t pid, int cpu);

/// Starts `argv` with exactly `environment`, its output going to `log`; throws
/// std::runtime_error when it cannot start.
pid_t spawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::filesystem::path& log);

/// Asks the process to end with `signal`, waits up to `grace`, then kills it. True when it ended
/// by itself with status 0.
bool endProcess(pid_t pid, int signal, std::chrono::seconds grace);

}  // namespace quorvel::bench
