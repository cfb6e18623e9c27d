/*
 * Stands in for the remote backend with shared in-memory tables and thin stores over them. A store
 * operation first goes through `enter`, which logs it, throws a queued failure or runs the test's
 * hook, and only then locks the tables and acts. Upserts go on through `write`, which can still
 * refuse the whole batch. Stores built on the same tables object see each other's changes.
 */
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/RemoteStores.h"

namespace quorvel::test {

// Rows are applied in order, so if a batch names an id twice the later row wins. An overwritten
// row keeps its place in the table. The caller must hold the lock that guards the table.
template <class Row>
void upsertRows(std::vector<Row>& table, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Row& existing) { return existing.id == row.id; });
        if (found == table.end()) {
            table.push_back(row);
        } else {
            *found = row;
        }
    }
}

/// The backend's three tables in memory, with the stores' behaviour: upserts insert or
/// overwrite by id, deletes remove by id and user. `failNext` makes the next calls of one
/// operation throw. Safe from any thread.
class FakeBackendTables {
  public:
    std::vector<WorkspaceRemoteDTO> workspaces;
    std::vector<ProjectRemoteDTO> projects;
    std::vector<TimeEntryRemoteDTO> timeEntries;

    /// Operation names: "workspaces.fetch", "projects.fetch", "projects.upsert",
    /// "entries.fetch", "entries.upsert", "entries.delete".
    void failNext(const std::string& operation, std::exception_ptr error, int times = 1) {
        // Each failure is one entry that `enter` uses up. With `times` at 2, the next two calls of
        // the operation throw and the third goes through; entries for other operations stay
        // queued.
        std::lock_guard lock(mutex);
        for (int i = 0; i < times; ++i)
            failures.push_back({operation, error});
    }
    /// Also called for every call, before it acts (a test can block or count in it).
    std::function<void(const std::string& operation)> onCall;

    std::vector<std::string> calls;
    // Being recursive, it lets a thread that already holds it, say to edit the tables, call
    // `failNext` or a store without deadlock.
    std::recursive_mutex mutex;

    /// Rows the backend refuses: an upsert naming one of these ids throws `refusal` and writes
    /// nothing, as a refused statement does.
    std::set<Uuid> refusedIds;
    // Must be set whenever `refusedIds` is not empty, since rethrowing a null exception pointer is
    // undefined.
    std::exception_ptr refusal;
    /// The ids of every upsert call, in call order.
    std::vector<std::vector<Uuid>> upserted;

    template <class Row>
    void write(std::vector<Row>& table, const std::vector<Row>& rows) {
        std::lock_guard lock(mutex);
        std::vector<Uuid> ids;
        for (const auto& row : rows)
            ids.push_back(row.id);
        // Recorded before the refusal check, so refused batches show up here too.
        upserted.push_back(ids);
        // The whole batch is checked before anything is written. With B refused, an upsert of A
        // and B throws and leaves A out of the table as well.
        for (const auto& id : ids) {
            if (refusedIds.contains(id))
                std::rethrow_exception(refusal);
        }
        upsertRows(table, rows);
    }

    // The call is logged even when it then fails, but a queued failure throws before the hook is
    // reached.
    void enter(const std::string& operation) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex);
            calls.push_back(operation);
            hook = onCall;
            auto found = std::find_if(failures.begin(), failures.end(),
                                      [&](const auto& f) { return f.first == operation; });
            if (found != failures.end()) {
                auto error = found->second;
                failures.erase(found);
                std::rethrow_exception(error);
            }
        }
        // The hook is a copy run outside this function's lock, so one that blocks does not stop
        // other threads from using the tables.
        if (hook)
            hook(operation);
    }

  private:
    std::vector<std::pair<std::string, std::exception_ptr>> failures;
};

class FakeRemoteWorkspaceStore final : public RemoteWorkspaceStoreProtocol {
  public:
    explicit FakeRemoteWorkspaceStore(std::shared_ptr<FakeBackendTables> tables)
        : tables_(std::move(tables)) {}
    std::vector<WorkspaceRemoteDTO> fetchAll() override {
        tables_->enter("workspaces.fetch");
        // Locked only after `enter`, so rows that the hook changes are seen by this fetch.
        std::lock_guard lock(tables_->mutex);
        return tables_->workspaces;
    }

  private:
    std::shared_ptr<FakeBackendTables> tables_;
};

class FakeRemoteProjectStore final : public RemoteProjectStoreProtocol {
  public:
    explicit FakeRemoteProjectStore(std::shared_ptr<FakeBackendTables> tables)
        : tables_(std::move(tables)) {}
    std::vector<ProjectRemoteDTO> fetchAll() override {
        tables_->enter("projects.fetch");
        std::lock_guard lock(tables_->mutex);
        return tables_->projects;
    }
    void upsert(const std::vector<ProjectRemoteDTO>& rows) override {
        // An empty batch counts as no call: it is not logged and uses up no queued failure.
        if (rows.empty())
            return;
        tables_->enter("projects.upsert");
        tables_->write(tables_->projects, rows);
    }

  private:
    std::shared_ptr<FakeBackendTables> tables_;
};

class FakeRemoteTimeEntryStore final : public RemoteTimeEntryStoreProtocol {
  public:
    explicit FakeRemoteTimeEntryStore(std::shared_ptr<FakeBackendTables> tables)
        : tables_(std::move(tables)) {}
    std::vector<TimeEntryRemoteDTO> fetchAll(const Uuid& userId) override {
        tables_->enter("entries.fetch");
        std::lock_guard lock(tables_->mutex);
        std::vector<TimeEntryRemoteDTO> rows;
        for (const auto& row : tables_->timeEntries) {
            if (row.userId == userId)
                rows.push_back(row);
        }
        return rows;
    }
    void upsert(const std::vector<TimeEntryRemoteDTO>& rows) override {
        if (rows.empty())
            return;
        tables_->enter("entries.upsert");
        tables_->write(tables_->timeEntries, rows);
    }
    // Ids that are missing or belong to another user are skipped without an error. Unlike an empty
    // upsert, an empty id list is still logged and can still fail.
    void deleteRows(const std::vector<Uuid>& ids, const Uuid& userId) override {
        tables_->enter("entries.delete");
        std::lock_guard lock(tables_->mutex);
        std::erase_if(tables_->timeEntries, [&](const TimeEntryRemoteDTO& row) {
            return row.userId == userId && std::find(ids.begin(), ids.end(), row.id) != ids.end();
        });
    }

  private:
    std::shared_ptr<FakeBackendTables> tables_;
};

}  // namespace quorvel::test
