#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "core/model/TimeEntry.h"

namespace quorvel {

/// An entry this device opened, with the day it was stored under when it opened.
struct DeviceEntry {
    Uuid id;
    Date day;
    /// Not stored here when last looked for: a wipe took it, and a sign-in may bring it back.
    bool away = false;
    /// The end this device gave it. Until the cap lets go of it, an entry that ended is still
    /// known as this device's: the backend may not have its end yet (a sign-out that could not
    /// push it wipes the ended copy), and the row may come back running with a sign-in.
    std::optional<Date> end = std::nullopt;

    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

/// The entries this device opened, running or recently ended. The backend's rows do not say
/// which device made them, so this record alone tells this device's running entries from those
/// the user's other devices keep running. It is kept on this machine only and outlives the
/// wipe of the cloud copies, so that an entry that comes back from the backend after a session
/// ended is still known as this device's.
/// Thread contract: any thread; blocks on the store. Callers hold the record lock from a read
/// to the write that follows it.
class DeviceEntryRepositoryProtocol {
  public:
    virtual ~DeviceEntryRepositoryProtocol() = default;

    /// None while no version that keeps the record has written it on this store.
    virtual std::optional<std::vector<DeviceEntry>> load() = 0;
    /// Replaces the record; the oldest entries beyond the repository's limit are dropped.
    virtual void save(const std::vector<DeviceEntry>& entries) = 0;

    /// The record. A store written before the record existed gets one first, in which every
    /// running entry given counts as this device's: that version ended them all as its own.
    std::vector<DeviceEntry> loadAdopting(const std::vector<TimeEntry>& running) {
        if (auto entries = load()) {
            return *entries;
        }
        std::vector<DeviceEntry> adopted;
        for (const auto& entry : running) {
            if (entry.isRunning() && !entry.deletedAt) {
                adopted.push_back(DeviceEntry{entry.id, entry.day});
            }
        }
        save(adopted);
        return adopted;
    }

    static bool contains(const std::vector<DeviceEntry>& entries, const Uuid& id) {
        return find(entries, id) != nullptr;
    }

    static const DeviceEntry* find(const std::vector<DeviceEntry>& entries, const Uuid& id) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const DeviceEntry& e) { return e.id == id; });
        return found == entries.end() ? nullptr : &*found;
    }

    /// Where an entry of this device that no tick keeps alive ends: at `lastKeepAlive`, or at
    /// the end this device gave it before, when that is earlier.
    static Date endOfLeft(const DeviceEntry* known, Date lastKeepAlive) {
        return known && known->end && *known->end < lastKeepAlive ? *known->end : lastKeepAlive;
    }
};

}  // namespace quorvel
