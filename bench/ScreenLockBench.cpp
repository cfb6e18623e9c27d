// What the tick pays to learn whether the screen is locked: the probe's answer once it follows
// logind's signals, against the D-Bus round trip for LockedHint that each tick once made. Both
// against a fake logind on a private bus (a real logind's answer takes longer).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/ScreenLockStatusProvider.h"
#include "platform/SdBus.h"
#include "support/FakeLogind.h"
#include "support/PrivateBus.h"

namespace quorvel {
namespace {

struct LogindOnPrivateBus {
    test::PrivateBus bus;
    test::FakeLogind logind{bus.address()};
};

void BM_LockProbeAnswer(benchmark::State& state) {
    LogindOnPrivateBus fixture;
    ScreenLockProbeTiming timing;
    timing.budget = std::chrono::seconds(5);
    ScreenLockStatusProvider probe(fixture.bus.address(), timing);
    probe.isScreenLocked();  // looks the session up and reads the hint once
    for (auto _ : state) {
        benchmark::DoNotOptimize(probe.isScreenLocked());
    }
    state.counters["logind_calls"] = fixture.logind.callCount();
}
BENCHMARK(BM_LockProbeAnswer)->Unit(benchmark::kMicrosecond);

void BM_LockedHintRoundTrip(benchmark::State& state) {
    LogindOnPrivateBus fixture;
    sdbus::Bus bus;
    if (sdbus::connect(fixture.bus.address(), bus) < 0) {
        state.SkipWithError("no bus");
        return;
    }
    for (auto _ : state) {
        sdbus::Message call;
        sdbus::Message reply;
        sdbus::newLogindCall(bus.get(), test::FakeLogind::kSessionPath, sdbus::kPropertiesInterface,
                             "Get", call);
        sd_bus_message_append(call.get(), "ss", sdbus::kSessionInterface, "LockedHint");
        if (sdbus::callUntil(bus.get(), call.get(),
                             std::chrono::steady_clock::now() + std::chrono::seconds(5),
                             reply) < 0) {
            state.SkipWithError("no answer");
            return;
        }
        int locked = 0;
        sd_bus_message_read(reply.get(), "v", "b", &locked);
        benchmark::DoNotOptimize(locked);
    }
}
BENCHMARK(BM_LockedHintRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
