#pragma once

#include <optional>
#include <string>

#include "core/model/TimeEntry.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

/// The stored form of a time entry; optional fields keep records of older versions readable.
struct TimeEntryDTO {
    Uuid id;
    Uuid projectId;
    Date day;
    Date startTime;
    std::optional<Date> endTime;
    std::string source;
    std::optional<std::string> note;
    std::optional<Date> updatedAt;
    std::optional<Date> deletedAt;
    std::optional<Uuid> workspaceId;

    static TimeEntryDTO from(const TimeEntry& entry);
    TimeEntry toDomain() const;

    friend bool operator==(const TimeEntryDTO&, const TimeEntryDTO&) = default;
};

json::Json encodeRecord(const TimeEntryDTO& dto);
TimeEntryDTO decodeRecord(const json::Json& object, std::type_identity<TimeEntryDTO>);

}  // namespace quorvel
