#pragma once

#include <algorithm>
#include <vector>

#include "cloud/ProjectRemoteDTO.h"
#include "cloud/TimeEntryRemoteDTO.h"
#include "cloud/WorkspaceRemoteDTO.h"
#include "core/model/Uuid.h"

namespace quorvel {

// The backend's tables as the sync run sees them. Called only from sync runs, one at a time, on
// a worker; every call blocks on the network. Failures are thrown as AppError; a write the
// backend refuses for what was sent (RejectedWrite.h) as RejectedWriteError, which is one.

class RemoteProjectStoreProtocol {
  public:
    virtual ~RemoteProjectStoreProtocol() = default;
    /// Every readable row, ordered by last change, then id; a row read twice (changed while
    /// the pages were read) comes once, in its newer copy.
    virtual std::vector<ProjectRemoteDTO> fetchAll() = 0;
    /// Inserts the rows the backend lacks, then updates the editable fields of every row; an
    /// update that reaches no row is refused.
    virtual void upsert(const std::vector<ProjectRemoteDTO>& rows) = 0;
};

class RemoteTimeEntryStoreProtocol {
  public:
    virtual ~RemoteTimeEntryStoreProtocol() = default;
    /// The user's rows, as `RemoteProjectStoreProtocol::fetchAll` reads them.
    virtual std::vector<TimeEntryRemoteDTO> fetchAll(const Uuid& userId) = 0;
    /// The user's rows last changed at `since` or later, read the same way. This default reads
    /// them all and keeps those.
    virtual std::vector<TimeEntryRemoteDTO> fetchChangedSince(const Uuid& userId, Date since) {
        auto rows = fetchAll(userId);
        std::erase_if(rows, [&](const TimeEntryRemoteDTO& row) { return row.updatedAt < since; });
        return rows;
    }
    /// The user's rows with the given ids, in no particular order. This default reads them all
    /// and keeps those.
    virtual std::vector<TimeEntryRemoteDTO> fetchByIds(const Uuid& userId,
                                                       const std::vector<Uuid>& ids) {
        auto rows = fetchAll(userId);
        std::erase_if(rows, [&](const TimeEntryRemoteDTO& row) {
            return std::find(ids.begin(), ids.end(), row.id) == ids.end();
        });
        return rows;
    }
    /// Inserts new ids and overwrites the sent columns of existing ones; a row the reply does not
    /// echo was not written and is refused.
    virtual void upsert(const std::vector<TimeEntryRemoteDTO>& rows) = 0;
    virtual void deleteRows(const std::vector<Uuid>& ids, const Uuid& userId) = 0;
};

class RemoteWorkspaceStoreProtocol {
  public:
    virtual ~RemoteWorkspaceStoreProtocol() = default;
    /// Every readable workspace, in the backend's order.
    virtual std::vector<WorkspaceRemoteDTO> fetchAll() = 0;
};

}  // namespace quorvel
