// Writes day records into a store file in an endless loop, the way the tick does: open an
// entry, then close it. The crash test kills it at random moments and checks the file.
//
// Usage: storage_crash_writer <file> <seconds>
// Entry number k lives on day k / 8 and carries k as its note. On start the writer closes any
// entry left running, prints "ready", and goes on from the number of stored entries. It stops
// by itself after <seconds>, so a crashed test leaves nothing running for long.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/model/Calendar.h"
#include "core/model/Project.h"
#include "core/storage/TimeEntryRepository.h"
#include "platform/UserDefaultsStorage.h"

using namespace quorvel;

namespace {

constexpr int kEntriesPerDay = 8;

/// Noon of 2020-01-01 in Europe/Berlin, so that adding whole days of seconds never leaves the
/// intended date across a daylight-saving change.
const Date kFirstNoon = dateFromUnixSeconds(1577876400.0);

TimeEntry openEntry(long number) {
    const Calendar& calendar = defaultTimeZone();
    const Date day =
        calendar.startOfDay(addSeconds(kFirstNoon, 86400.0 * (number / kEntriesPerDay)));
    const Date start = addSeconds(day, 8 * 3600.0 + 600.0 * (number % kEntriesPerDay));
    return TimeEntry{Uuid::random(),
                     Project::workTimeProjectId,
                     day,
                     start,
                     std::nullopt,
                     TimeEntrySource::automatic,
                     std::to_string(number),
                     start,
                     std::nullopt,
                     Workspace::systemWorkspaceId};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <seconds>\n", argv[0]);
        return 2;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));

    auto storage = std::make_shared<UserDefaultsStorage>(argv[1]);
    TimeEntryRepository repository(storage);

    auto stored = repository.allEntriesIncludingDeleted();
    for (auto entry : stored) {
        if (entry.isRunning()) {
            entry.endTime = addSeconds(entry.startTime, 60);
            repository.save(entry);
        }
    }
    long number = static_cast<long>(stored.size());
    std::puts("ready");
    std::fflush(stdout);

    while (std::chrono::steady_clock::now() < deadline) {
        TimeEntry entry = openEntry(number);
        repository.save(entry);
        entry.endTime = addSeconds(entry.startTime, 300);
        entry.updatedAt = *entry.endTime;
        repository.save(entry);
        ++number;
    }
    return 0;
}
