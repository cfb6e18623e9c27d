#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel::test {

// Thread contract: free functions without shared state; any thread.

/// How many times longer than on a quiet machine a wait may take here: a sanitizer build runs
/// several times slower (AddressSanitizer about 3, ThreadSanitizer about 5), and a machine
/// whose load exceeds its cores slower still, by that ratio. `ORBENU_TEST_TIME_SCALE`
/// multiplies it further. Read afresh on each call, since the load changes.
double timeScale();

/// `limit` stretched by `timeScale()`: the bound of a wait that ends on its event.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);
/// The same in milliseconds as Qt's waits take them.
int scaledMs(int limitMs);

/// Whether a test that cannot get a real part it needs (Xvfb, weston, PostgreSQL,
/// gnome-keyring, xdotool, root for a mount) must fail rather than skip: under CI=true, where
/// every part is installed and a skip would hide that it is not.
bool realPartsRequired();

}  // namespace quorvel::test

/// Leaves the current test (or SetUp) because `part` cannot be had, saying why: a skip that
/// prints "no <part>: <why>", or under CI=true a failure that says the part is missing.
#define ORBENU_SKIP_WITHOUT(part, why)                                                      \
    do {                                                                                    \
        if (::quorvel::test::realPartsRequired()) {                                         \
            GTEST_FAIL() << (part) << " is missing, which CI=true does not allow: " << why; \
        }                                                                                   \
        GTEST_SKIP() << "no " << (part) << ": " << why;                                     \
    } while (false)
