// The running app at rest against the floor of what it must do, in one run: the real binary,
// tracking, each mode on a private X server of its own (Xvfb, openbox, a session bus), and the
// floor program (a 2-second tick of three key reads and one WAL write on a store like ours),
// all measured over the same window and on the same CPU so that they see the same machine.
//
//   orbenu_idle_bench [seconds=300] [modes=all]
//       CPU share of one core, wake-ups per second (voluntary context switches of all
//       threads), CPU per wake-up and resident memory of each, as ratios to the floor. A
//       reference row runs the floor's tick in the smallest Qt program (a QApplication and a
//       2-second timer, on an X server of its own): the part of the app's cost that is Qt's
//       event loop at rest.
//   orbenu_idle_bench instructions [seconds=120] [modes=plain,xembed,sni]
//       Instructions per 2-second tick under callgrind, which counts the same whatever the
//       machine's load, against the floor's.
//
// Modes, comma-separated or "all": plain (no tray, panel hidden), xembed (an XEmbed tray:
// trayer), sni (a status-notifier host that reads the icon as desktops do), signed-in (no tray,
// signed in to the local test backend) and shown (no tray, the panel open as a window).
// ORBENU_IDLE_APP names another build of the app to measure instead of this one.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "IdleProcess.h"
#include "IdleSetups.h"

namespace {

using namespace quorvel::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Targets, as ratios to the floor measured in the same run.
constexpr double kCpuRatioTarget = 1.5;
constexpr double kWakeupRatioTarget = 1.1;
constexpr double kResidentMiBTarget = 45;
// Signed in, against the same app resting without an account.
constexpr double kSignedInCpuRatioTarget = 2.0;
constexpr double kSignedInWakeupRatioTarget = 1.2;

const std::vector<Mode> kModes = {
    {"plain", "no tray", Tray::none, false, false},
    {"xembed", "XEmbed tray (trayer)", Tray::xembed, false, false},
    {"sni", "status-notifier host", Tray::statusNotifier, false, false},
    {"signed-in", "signed in, no tray", Tray::none, true, false},
    {"shown", "panel shown, no tray", Tray::none, false, true},
};

std::vector<Mode> parseModes(const std::string& text) {
    if (text == "all") {
        return kModes;
    }
    std::vector<Mode> modes;
    std::stringstream list(text);
    for (std::string name; std::getline(list, name, ',');) {
        bool known = false;
        for (const Mode& mode : kModes) {
            if (mode.name == name) {
                modes.push_back(mode);
                known = true;
            }
        }
        if (!known) {
            throw std::invalid_argument("unknown mode " + name);
        }
    }
    return modes;
}

std::string loadText() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char text[96];
    std::snprintf(text, sizeof text, "load average %.1f on %ld cores", load[0],
                  sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

struct Runs {
    std::unique_ptr<SignedInAccount> account;
    std::unique_ptr<FloorAtRest> floor;
    /// The floor's tick in the smallest Qt program: what Qt's event loop alone adds at rest.
    std::unique_ptr<FloorAtRest> qtFloor;
    std::vector<std::unique_ptr<AppAtRest>> apps;
};

/// Starts the floor and every mode's app and waits until each rests.
bool startAll(Runs& runs, const std::vector<Mode>& modes, const RunOptions& options,
              std::chrono::seconds settleLimit) {
    for (const Mode& mode : modes) {
        if (mode.signedIn && !runs.account) {
            runs.account = std::make_unique<SignedInAccount>();
        }
    }
    runs.floor = std::make_unique<FloorAtRest>(options);
    if (!options.qtFloorBinary.empty()) {
        runs.qtFloor = std::make_unique<FloorAtRest>(options, /*onQt=*/true);
    }
    for (const Mode& mode : modes) {
        runs.apps.push_back(std::make_unique<AppAtRest>(mode, options, runs.account.get()));
    }
    bool settled = true;
    for (auto& app : runs.apps) {
        settled = app->waitUntilSettled(settleLimit) && settled;
    }
    return settled;
}

/// Ends every app as the session's end would; false when one did not end cleanly.
bool stopAll(Runs& runs) {
    bool clean = true;
    for (auto& app : runs.apps) {
        if (!app->stop()) {
            std::cerr << app->mode().title << ": the app did not end cleanly on SIGTERM\n";
            clean = false;
        }
    }
    return clean;
}

double ratio(double value, double floor) {
    return floor > 0 ? value / floor : INFINITY;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

int measureCost(const std::vector<Mode>& modes, RunOptions options, int seconds) {
    // Measured only here, as a reference row: the floor's tick in the smallest Qt program.
    options.qtFloorBinary = ORBENU_IDLE_QT_FLOOR;
    // The floor program and that Qt program come first.
    constexpr std::size_t kFirstApp = 2;
    Runs runs;
    if (!startAll(runs, modes, options, 60s)) {
        return 1;
    }
    std::this_thread::sleep_for(30s);  // start-up work settles

    // Every measured process runs on the same CPU: on a virtual machine one CPU can cost a
    // resting process twice what another does (host contention, cold caches), which would
    // otherwise decide the ratios more than the processes themselves.
    const int cpu = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    std::vector<pid_t> measured = {runs.floor->pid(), runs.qtFloor->pid()};
    for (auto& app : runs.apps) {
        measured.push_back(app->pid());
    }
    for (const pid_t pid : measured) {
        if (!pinToCpu(pid, cpu)) {
            std::cerr << "cannot keep process " << pid << " on CPU " << cpu << "\n";
            return 1;
        }
    }
    std::this_thread::sleep_for(2s);

    const std::string loadBefore = loadText();
    std::vector<ProcessMeter> meters(measured.begin(), measured.end());
    const auto startedAt = std::chrono::steady_clock::now();
    const auto endsAt = startedAt + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < endsAt) {
        std::this_thread::sleep_until(std::min(endsAt, std::chrono::steady_clock::now() + 1s));
        for (auto& meter : meters) {
            meter.poll();
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    std::vector<Cost> costs;
    for (const auto& meter : meters) {
        costs.push_back(meter.cost(wall));
    }

    std::printf(
        "At rest over %.0f s, each on its own X server, all on CPU %d (%s before, %s after):\n",
        wall, cpu, loadBefore.c_str(), loadText().c_str());
    std::printf("%-26s %9s %6s %9s %6s %12s %6s %8s %10s\n", "", "cpu %", "×floor", "wake/s",
                "×floor", "cpu/wake ms", "×floor", "rss MiB", "preempt/s");
    const Cost& floor = costs[0];
    const auto row = [&](const std::string& title, const Cost& c) {
        std::printf("%-26s %9.4f %6.2f %9.3f %6.2f %12.3f %6.2f %8.1f %10.3f\n", title.c_str(),
                    c.cpuPercent, ratio(c.cpuPercent, floor.cpuPercent), c.wakeupsPerSecond,
                    ratio(c.wakeupsPerSecond, floor.wakeupsPerSecond), c.cpuPerWakeupMs,
                    ratio(c.cpuPerWakeupMs, floor.cpuPerWakeupMs), c.residentMiB,
                    c.preemptionsPerSecond);
    };
    row("floor program", floor);
    row("floor in a Qt program", costs[1]);
    for (std::size_t i = 0; i < runs.apps.size(); ++i) {
        row(runs.apps[i]->mode().title, costs[i + kFirstApp]);
    }

    std::printf("\nWake-ups per second by thread:\n");
    for (std::size_t i = 0; i < runs.apps.size(); ++i) {
        std::printf("  %-24s", runs.apps[i]->mode().title.c_str());
        for (const auto& [name, perSecond] : costs[i + kFirstApp].busiestThreads) {
            std::printf(" %s %.3f", name.c_str(), perSecond);
        }
        if (const auto reads = runs.apps[i]->iconReads()) {
            std::printf("  (the host read the icon %d times)", *reads);
        }
        std::printf("\n");
    }

    std::printf("\nTargets (against the floor of this run):\n");
    bool allMet = true;
    const Cost* plain = nullptr;
    for (std::size_t i = 0; i < runs.apps.size(); ++i) {
        if (runs.apps[i]->mode().name == "plain") {
            plain = &costs[i + kFirstApp];
        }
    }
    for (std::size_t i = 0; i < runs.apps.size(); ++i) {
        const Mode& mode = runs.apps[i]->mode();
        const Cost& c = costs[i + kFirstApp];
        if (mode.panelShown) {
            std::printf("  %-24s no target: it costs what the open panel costs\n",
                        mode.title.c_str());
            continue;
        }
        const bool rss = c.residentMiB <= kResidentMiBTarget;
        std::printf("  %-24s rss %.1f <= %.0f MiB %s", mode.title.c_str(), c.residentMiB,
                    kResidentMiBTarget, verdict(rss));
        allMet = allMet && rss;
        if (mode.signedIn) {
            if (plain) {
                const double cpu = ratio(c.cpuPercent, plain->cpuPercent);
                const double wake = ratio(c.wakeupsPerSecond, plain->wakeupsPerSecond);
                const bool met =
                    cpu <= kSignedInCpuRatioTarget && wake <= kSignedInWakeupRatioTarget;
                std::printf("; against no tray: cpu %.2f× <= %.1f×, wake-ups %.2f× <= %.1f× %s",
                            cpu, kSignedInCpuRatioTarget, wake, kSignedInWakeupRatioTarget,
                            verdict(met));
                allMet = allMet && met;
            }
        } else {
            const double cpu = ratio(c.cpuPercent, floor.cpuPercent);
            const double wake = ratio(c.wakeupsPerSecond, floor.wakeupsPerSecond);
            const bool met = cpu <= kCpuRatioTarget && wake <= kWakeupRatioTarget;
            std::printf("; cpu %.2f× <= %.1f×, wake-ups %.2f× <= %.1f× %s", cpu, kCpuRatioTarget,
                        wake, kWakeupRatioTarget, verdict(met));
            allMet = allMet && met;
        }
        std::printf("\n");
    }
    const bool clean = stopAll(runs);
    return !clean ? 1 : allMet ? 0 : 2;
}

/// The instructions a process ran since callgrind's counters were last zeroed: its dump's
/// summary line.
std::optional<double> dumpedInstructions(const fs::path& folder, pid_t pid) {
    const fs::path dump = folder / ("callgrind." + std::to_string(pid) + ".1");
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("summary:", 0) == 0) {
            return std::stod(line.substr(8));
        }
    }
    return std::nullopt;
}

bool callgrindControl(const char* option, pid_t pid) {
    const std::string command =
        std::string("callgrind_control ") + option + " " + std::to_string(pid) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

int measureInstructions(const std::vector<Mode>& modes, RunOptions options, int seconds) {
    std::string pattern = (fs::temp_directory_path() / "orbenu-callgrind-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    options.wrapper = {"valgrind", "--tool=callgrind",
                       "--callgrind-out-file=" + (folder / "callgrind.%p").string()};
    Runs runs;
    // Under callgrind the app starts some fifty times slower.
    if (!startAll(runs, modes, options, 300s)) {
        return 1;
    }
    std::this_thread::sleep_for(20s);
    std::vector<pid_t> pids = {runs.floor->pid()};
    for (auto& app : runs.apps) {
        pids.push_back(app->pid());
    }
    for (const pid_t pid : pids) {
        callgrindControl("-z", pid);
    }
    const auto startedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (const pid_t pid : pids) {
        callgrindControl("-d", pid);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    const double ticks = std::round(wall / 2);

    std::printf("Instructions per 2-second tick under callgrind, over %.0f s (%.0f ticks):\n", wall,
                ticks);
    const auto floor = dumpedInstructions(folder, pids[0]);
    if (!floor) {
        std::cerr << "no callgrind dump of the floor program\n";
        return 1;
    }
    std::printf("  %-26s %10.0f\n", "floor program", *floor / ticks);
    for (std::size_t i = 0; i < runs.apps.size(); ++i) {
        const auto app = dumpedInstructions(folder, pids[i + 1]);
        if (!app) {
            std::cerr << runs.apps[i]->mode().title << ": no callgrind dump\n";
            continue;
        }
        std::printf("  %-26s %10.0f  %.2f× the floor\n", runs.apps[i]->mode().title.c_str(),
                    *app / ticks, *app / *floor);
    }
    std::printf("Callgrind's dumps, for callgrind_annotate: %s\n", folder.c_str());
    return stopAll(runs) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool instructions = !args.empty() && args.front() == "instructions";
    if (instructions) {
        args.erase(args.begin());
    }
    int seconds = !args.empty() ? std::atoi(args[0].c_str()) : (instructions ? 120 : 300);
    std::vector<Mode> modes;
    try {
        modes = parseModes(args.size() > 1 ? args[1] : instructions ? "plain,xembed,sni" : "all");
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << "\n";
        seconds = 0;
    }
    if (seconds <= 0 || args.size() > 2) {
        std::cerr << "usage: orbenu_idle_bench [seconds=300] [modes=all]\n"
                     "       orbenu_idle_bench instructions [seconds=120] [modes=plain,xembed,"
                     "sni]\n"
                     "modes: all or a comma-separated list of plain, xembed, sni, signed-in, "
                     "shown\n";
        return 64;
    }
    // Another build of the app (an earlier one, to compare) may stand in for this one.
    const char* other = std::getenv("ORBENU_IDLE_APP");
    const RunOptions options{.appBinary = other != nullptr ? other : ORBENU_BINARY,
                             .floorBinary = ORBENU_IDLE_FLOOR,
                             .qtFloorBinary = {},
                             .wrapper = {}};
    try {
        return instructions ? measureInstructions(modes, options, seconds)
                            : measureCost(modes, options, seconds);
    } catch (const std::exception& error) {
        std::cerr << "cannot set up the benchmark: " << error.what() << "\n";
        return 1;
    }
}
