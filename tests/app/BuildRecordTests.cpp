/*
 * Checks that a release empties the recorded pointers in reverse build order and then forgets
 * them, using parts that log their own destruction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/launch/BuildRecord.h"

namespace quorvel {
namespace {

struct Part {
    Part(std::string name, std::vector<std::string>& gone) : name(std::move(name)), gone(gone) {}
    ~Part() { gone.push_back(name); }
    std::string name;
    std::vector<std::string>& gone;
};

TEST(BuildRecord, ReleasesTheLastBuiltFirstAndOnlyOnce) {
    // Declared before the pointers, so it outlives the parts that write to it from their
    // destructors.
    std::vector<std::string> gone;
    std::shared_ptr<Part> storage;
    std::unique_ptr<Part> repository;
    std::shared_ptr<Part> service;
    std::shared_ptr<Part> neverBuilt;
    BuildRecord record;
    storage = std::make_shared<Part>("storage", gone);
    record.record(storage);
    repository = std::make_unique<Part>("repository", gone);
    record.record(repository);
    service = std::make_shared<Part>("service", gone);
    record.record(service);

    record.releaseAll();
    EXPECT_EQ(gone, (std::vector<std::string>{"service", "repository", "storage"}));
    // The record must reach these variables themselves; releasing mere copies would leave them set
    // and their parts alive.
    EXPECT_FALSE(storage || repository || service);

    // A part built after the release is recorded anew; the earlier ones are not released again.
    service = std::make_shared<Part>("late", gone);
    record.record(service);
    record.releaseAll();
    EXPECT_EQ(gone.back(), "late");
    // Three names from the first release and one from the second.
    EXPECT_EQ(gone.size(), 4u);
}

}  // namespace
}  // namespace quorvel
