/*
 * Exercises planSyncMerge and pushWithRowRetry through tables of cases. The merge half feeds short
 * local and backend lists to the planner and compares the chosen ids in order, with a tag on each
 * record showing which copy was taken. The push half passes in a scripted upsert lambda that logs
 * its calls as text and throws on cue, so a case pins both the error that surfaces and the exact
 * call sequence. Case names become test names, so they must be unique within a suite.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/SyncMergePlan.h"

namespace quorvel {
namespace {

// The tag in side tells two copies with the same id apart. The defaulted comparison includes it,
// so a local and a row record with equal id and time are still unequal.
struct Record {
    Uuid id;
    Date updatedAt;
    std::string side;
    friend bool operator==(const Record&, const Record&) = default;
};

// The decimal digits of n land in the last UUID group, where they are read as hex: 7 stays 7, but
// 12 becomes 0x12. The buffer fits 36 characters and the terminator.
Uuid idNumber(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return Uuid::fromLiteral(text);
}

Record local(int n, double at) {
    return Record{.id = idNumber(n), .updatedAt = dateFromUnixSeconds(at), .side = "local"};
}
Record row(int n, double at) {
    return Record{.id = idNumber(n), .updatedAt = dateFromUnixSeconds(at), .side = "row"};
}

// Reads back the last of the sixteen id bytes, which equals the number given to idNumber only from
// 0 to 9; 12 would come back as 18.
std::vector<int> ids(const std::vector<Record>& records) {
    std::vector<int> out;
    for (const auto& record : records)
        out.push_back(record.id.bytes()[15]);
    return out;
}

// The saved and pushed lists hold id numbers in expected order; the comparison is ordered, so a
// reshuffled plan fails.
struct MergeCase {
    std::string name;
    std::vector<Record> local;
    std::vector<Record> rows;
    std::vector<int> saved;
    std::vector<int> pushed;
};

class SyncMergePlanTest : public testing::TestWithParam<MergeCase> {};

TEST_P(SyncMergePlanTest, SavesWhatTheBackendHasNewerAndPushesWhatIsNewerHere) {
    const auto& c = GetParam();
    const auto plan = planSyncMerge(c.local, c.rows);
    EXPECT_EQ(ids(plan.rowsToSave), c.saved);
    EXPECT_EQ(ids(plan.recordsToPush), c.pushed);
    // Both copies share an id, so the id check alone would pass even if the plan carried the wrong
    // side's record.
    for (const auto& saved : plan.rowsToSave)
        EXPECT_EQ(saved.side, "row");
    for (const auto& pushed : plan.recordsToPush)
        EXPECT_EQ(pushed.side, "local");
}

// A double of this size still resolves steps below a microsecond, so adding 0.001 or 0.0004 gives
// a distinct value.
const double kAt = 1'765'000'000.0;

// In MixedKeepsOrders, local 2 is five seconds newer and is pushed, row 1 is one second newer and
// is saved, and local 4 has no row and is pushed. Rows 5 and 3 have no local record and follow row
// 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncMergePlanTest,
    testing::Values(
        MergeCase{"BothEmpty", {}, {}, {}, {}},
        MergeCase{"SameInstantBackendWins", {local(1, kAt)}, {row(1, kAt)}, {1}, {}},
        MergeCase{"BackendNewerWins", {local(1, kAt)}, {row(1, kAt + 0.001)}, {1}, {}},
        MergeCase{"LocalNewerIsPushed", {local(1, kAt + 0.001)}, {row(1, kAt)}, {}, {1}},
        // Noise below the millisecond is no edit: the backend copy stays the same instant.
        MergeCase{"SubMillisecondNoiseIsTheSameInstant",
                  {local(1, kAt + 0.0004)},
                  {row(1, kAt)},
                  {1},
                  {}},
        MergeCase{"OnlyLocalIsPushed", {local(1, kAt), local(2, kAt)}, {}, {}, {1, 2}},
        MergeCase{"OnlyBackendIsSavedInReplyOrder", {}, {row(3, kAt), row(2, kAt)}, {3, 2}, {}},
        // Local-matched rows come first in local order, then the backend-only rows in reply order.
        MergeCase{"MixedKeepsOrders",
                  {local(2, kAt + 5), local(1, kAt), local(4, kAt)},
                  {row(5, kAt), row(1, kAt + 1), row(2, kAt), row(3, kAt)},
                  {1, 5, 3},
                  {2, 4}}),
    [](const auto& info) { return info.param.name; });

// The doubled id 2 has no local record and its two rows differ in time, so neither a missing match
// nor a newer date may settle the conflict.
TEST(SyncMergePlan, AReplyNamingAnIdTwiceFailsInsteadOfPickingOne) {
    try {
        planSyncMerge(std::vector<Record>{local(1, kAt)},
                      std::vector<Record>{row(2, kAt), row(2, kAt + 1)});
        // Reached only if the planner returns normally; the caught error must also name the
        // doubled id.
        FAIL() << "expected DuplicateRowError";
    } catch (const DuplicateRowError& error) {
        EXPECT_EQ(error.id(), idNumber(2));
    }
}

/// Rows 1 to n.
std::vector<int> numbered(int n) {
    std::vector<int> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back(i);
    return rows;
}

/// A call as the row numbers it carried, joined: "123".
std::string callText(const std::vector<int>& rows) {
    // Digits are joined without a separator, so rows must stay below 10: {1, 2} and {12} would
    // both give "12". A call with no rows gives "", which still counts as one logged call.
    std::string call;
    for (int r : rows)
        call += std::to_string(r);
    return call;
}

struct PushCase {
    std::string name;
    int rows;
    bool wholeFails;
    std::vector<int> failingSingles;  // 1-based row numbers whose single call fails
    std::string expectedError;        // empty: success
    std::vector<std::string> calls;
};

class PushWithRowRetryTest : public testing::TestWithParam<PushCase> {};

TEST_P(PushWithRowRetryTest, RetriesRowByRowAndFailsWithTheRightError) {
    const auto& c = GetParam();
    const std::vector<int> list = numbered(c.rows);
    std::vector<std::string> calls;
    auto upsert = [&](const std::vector<int>& rows) {
        // Logged before any throw, so failed calls appear in the expected sequence too.
        calls.push_back(callText(rows));
        // The whole-list call is recognised by its size: of three rows, {1, 2, 3} matches and the
        // single {2} does not.
        if (rows.size() == list.size() && c.wholeFails && (rows.size() != 1 || c.rows == 1)) {
            throw std::runtime_error("whole");
        }
        // With a one-row list the only call is the whole-list call, so the script for singles
        // stays out of it.
        if (rows.size() == 1 && c.rows > 1) {
            for (int failing : c.failingSingles) {
                if (rows[0] == failing)
                    throw std::runtime_error("single " + std::to_string(failing));
            }
        }
    };
    std::string error;
    try {
        pushWithRowRetry(list, upsert);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.expectedError);
    EXPECT_EQ(calls, c.calls);
}

// In LastFailedSingleWins, "123" fails, then 1 and 2 fail and 3 is still sent; the error of 2
// replaces that of 1. If every single lands, the first error "whole" is thrown all the same. A
// one-row list is not sent twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushWithRowRetryTest,
    testing::Values(
        PushCase{"EmptyListIsOneCall", 0, false, {}, "", {""}},
        PushCase{"WholeListSucceeds", 3, false, {}, "", {"123"}},
        PushCase{"OneRowFailsWithoutRetry", 1, true, {}, "whole", {"1"}},
        PushCase{"MiddleRowFailsAlone", 3, true, {2}, "single 2", {"123", "1", "2", "3"}},
        PushCase{"LastFailedSingleWins", 3, true, {1, 2}, "single 2", {"123", "1", "2", "3"}},
        PushCase{"EverySingleLandsYetTheRunFails", 2, true, {}, "whole", {"12", "1", "2"}}),
    [](const auto& info) { return info.param.name; });

struct PushRefusalCase {
    std::string name;
    int rows;
    bool wholeRefused;                // the whole-list call fails with a refusal, else succeeds
    std::vector<int> refusedSingles;  // 1-based rows whose single call is refused
    std::vector<int> failingSingles;  // 1-based rows whose single call fails otherwise
    std::string expectedError;        // empty: the push succeeds
    std::vector<int> refused;
    std::vector<std::string> calls;
};

class PushWithRefusalsTest : public testing::TestWithParam<PushRefusalCase> {};

/// A refusal is the backend turning a row down for what it is: it is reported, and only other
/// failures fail the push.
TEST_P(PushWithRefusalsTest, ReportsRefusedRowsAndFailsOnlyForOtherFailures) {
    const auto& c = GetParam();
    const std::vector<int> list = numbered(c.rows);
    // Being a runtime_error, a refusal that escapes the push is caught below like any other
    // failure; only isRefusal tells the two apart.
    struct Refusal : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    std::vector<std::string> calls;
    auto upsert = [&](const std::vector<int>& rows) {
        calls.push_back(callText(rows));
        if (rows.size() == list.size() && (rows.size() > 1 || c.rows == 1) && c.wholeRefused)
            throw Refusal("whole");
        // Only the first row is compared, and a whole-list call that was not refused gets here
        // too, so a case meant to succeed at once must not list row 1. A row in both lists fails
        // plainly, because this loop runs first.
        for (int failing : c.failingSingles) {
            if (rows[0] == failing)
                throw std::runtime_error("single " + std::to_string(failing));
        }
        for (int refused : c.refusedSingles) {
            if (rows[0] == refused)
                throw Refusal("refused " + std::to_string(refused));
        }
    };
    // An exception_ptr does not expose its type, so the error is rethrown and sorted by the catch
    // clauses.
    auto isRefusal = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const Refusal&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    std::vector<int> refused;
    std::string error;
    try {
        pushWithRowRetry(list, upsert, isRefusal, [&](const int& row, const std::exception_ptr&) {
            refused.push_back(row);
        });
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.expectedError);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(calls, c.calls);
}

// In AnotherFailureStillFailsThePush, row 1 is refused and reported, 2 lands, and 3 surfaces as
// "single 3". When the whole list is refused but each single lands, no row is reported and "whole"
// surfaces, although it is itself a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushWithRefusalsTest,
    testing::Values(
        PushRefusalCase{"NothingRefused", 2, false, {}, {}, "", {}, {"12"}},
        PushRefusalCase{"OneRowRefusedWithoutRetry", 1, true, {}, {}, "", {1}, {"1"}},
        PushRefusalCase{
            "MiddleRowRefusedTheOthersLand", 3, true, {2}, {}, "", {2}, {"123", "1", "2", "3"}},
        PushRefusalCase{"AnotherFailureStillFailsThePush",
                        3,
                        true,
                        {1},
                        {3},
                        "single 3",
                        {1},
                        {"123", "1", "2", "3"}},
        PushRefusalCase{"EverySingleLandsYetTheWholeFailureStands",
                        2,
                        true,
                        {},
                        {},
                        "whole",
                        {},
                        {"12", "1", "2"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
