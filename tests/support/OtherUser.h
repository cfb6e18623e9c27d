#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace quorvel::test {

/// The user that tests act as when they need a second one: `nobody`.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

/// Whether a prerequisite that is missing must fail the test instead of skipping it: in CI
/// (CI=true, as .ci/run runs), every prerequisite has to be there.
inline bool prerequisitesRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

/// Ends the test when `available` is false: skipped with `reason`, or failed with it in CI.
#define ORBENU_REQUIRE(available, reason)                       \
    do {                                                        \
        if (!(available)) {                                     \
            if (::quorvel::test::prerequisitesRequired()) {     \
                FAIL() << "missing prerequisite: " << (reason); \
            }                                                   \
            GTEST_SKIP() << (reason);                           \
        }                                                       \
    } while (false)

/// Whether this process may act as another user (it runs as root).
bool canActAsOtherUser();

/// Starts `body` in a child process that first becomes `kOtherUid` (with no extra groups) and
/// ends with what `body` returns (126 when it could not change user). Returns the child's pid,
/// or -1. `body` runs after a fork in a process that may have threads: it may only make system
/// calls, no allocation and no locks; it must end by itself. Thread contract: any thread.
pid_t startAsOtherUser(const std::function<int()>& body);

/// Waits for a child started by `startAsOtherUser`; its exit status, or -1 when it did not
/// exit. Thread contract: any thread; blocks until the child ends.
int waitForChild(pid_t child);

}  // namespace quorvel::test
