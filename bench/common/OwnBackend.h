#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/TestBackend.h"

namespace quorvel::bench {

/// A benchmark's own test backend, for as long as this object lives: started by the tests'
/// start script in the benchmark's state directory (ORBENU_BENCH_BACKEND_STATE and the
/// ORBENU_BACKEND_* paths its target defines) and stopped by their stop script. Points
/// ORBENU_TEST_BACKEND_ENV at it, so that `test::TestBackend::fromEnvironment()` finds it.
/// Thread contract: made and ended on one thread, before and after any other use; `get()` from
/// any thread.
class OwnBackend {
  public:
    OwnBackend() {
        const std::string state = stateDirectory();
        const std::string start = std::string(ORBENU_BACKEND_START) + " " + state + " " +
                                  ORBENU_BACKEND_BINARY + " " + ORBENU_BACKEND_SCHEMA;
        if (std::system(start.c_str()) != 0) {
            throw std::runtime_error("the test backend did not start");
        }
        ::setenv("ORBENU_TEST_BACKEND_ENV", (state + "/backend.env").c_str(), 1);
        backend_ = std::make_unique<test::TestBackend>(test::TestBackend::fromEnvironment());
    }
    ~OwnBackend() {
        const std::string stop = std::string(ORBENU_BACKEND_STOP) + " " + stateDirectory();
        [[maybe_unused]] const int status = std::system(stop.c_str());
    }
    OwnBackend(const OwnBackend&) = delete;
    OwnBackend& operator=(const OwnBackend&) = delete;

    const test::TestBackend& get() const { return *backend_; }
    /// Where the backend keeps its state, its database cluster among it.
    static std::string stateDirectory() { return ORBENU_BENCH_BACKEND_STATE; }

  private:
    std::unique_ptr<test::TestBackend> backend_;
};

}  // namespace quorvel::bench
