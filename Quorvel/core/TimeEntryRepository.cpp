#include "TimeEntryRepository.h"

#include <algorithm>

#include "TimeEntryDTO.h"

namespace quorvel {

namespace {

std::vector<TimeEntry> toDomain(const std::vector<TimeEntryDTO>& dtos) {
    std::vector<TimeEntry> entries;
    entries.reserve(dtos.size());
    for (const auto& dto : dtos) {
        entries.push_back(dto.toDomain());
    }
    return entries;
}

std::vector<TimeEntryDTO> toDTOs(const std::vector<TimeEntry>& entries) {
    std::vector<TimeEntryDTO> dtos;
    dtos.reserve(entries.size());
    for (const auto& entry : entries) {
        dtos.push_back(TimeEntryDTO::from(entry));
    }
    return dtos;
}

std::vector<TimeEntry> withoutDeleted(std::vector<TimeEntry> entries) {
    std::erase_if(entries, [](const TimeEntry& e) { return e.deletedAt.has_value(); });
    return entries;
}

}  // namespace

TimeEntryRepository::TimeEntryRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
    : storage_(std::move(storage)), calendar_(defaultTimeZone()) {}

std::string TimeEntryRepository::key(Date day) const {
    return std::string(kTimeEntriesKeyPrefix) + calendar_.dayText(calendar_.startOfDay(day));
}

std::vector<TimeEntry> TimeEntryRepository::entriesIncludingDeleted(Date day) {
    auto dtos = storage_->load<std::vector<TimeEntryDTO>>(key(day));
    return dtos ? toDomain(*dtos) : std::vector<TimeEntry>{};
}

std::vector<TimeEntry> TimeEntryRepository::entries(Date day) {
    return withoutDeleted(entriesIncludingDeleted(day));
}

std::optional<TimeEntry> TimeEntryRepository::entry(const Uuid& id, Date day) {
    for (auto& entry : entries(day)) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

void TimeEntryRepository::save(const TimeEntry& entry) {
    auto lock = storage_->lockRecords();
    auto list = entriesIncludingDeleted(entry.day);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TimeEntry& e) { return e.id == entry.id; });
    if (it != list.end()) {
        *it = entry;
    } else {
        list.push_back(entry);
    }
    storage_->save(toDTOs(list), key(entry.day));
}

void TimeEntryRepository::remove(const Uuid& id, Date day) {
    auto lock = storage_->lockRecords();
    auto list = entriesIncludingDeleted(day);
    std::erase_if(list, [&](const TimeEntry& e) { return e.id == id; });
    // Written back even when unchanged or empty: an empty day stays an empty array.
    storage_->save(toDTOs(list), key(day));
}

std::vector<TimeEntry> TimeEntryRepository::allEntriesIncludingDeleted() {
    std::vector<TimeEntry> all;
    for (const auto& day :
         storage_->loadAll<std::vector<TimeEntryDTO>>(kTimeEntriesKeyPrefix)) {
        for (const auto& dto : day) {
            all.push_back(dto.toDomain());
        }
    }
    return all;
}

std::vector<TimeEntry> TimeEntryRepository::allEntries() {
    return withoutDeleted(allEntriesIncludingDeleted());
}

void TimeEntryRepository::purgeDeleted(Date olderThan) {
    auto lock = storage_->lockRecords();
    for (const auto& entry : allEntriesIncludingDeleted()) {
        if (entry.deletedAt && *entry.deletedAt < olderThan) {
            remove(entry.id, entry.day);
        }
    }
}

void TimeEntryRepository::removeAll() { storage_->removeAll(kTimeEntriesKeyPrefix); }

}  // namespace quorvel
