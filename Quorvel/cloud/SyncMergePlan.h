#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/model/Date.h"
#include "core/model/Uuid.h"

namespace quorvel {

/// A backend reply that names one id twice: which copy is meant cannot be told, so the run
/// fails instead of silently keeping the last one.
class DuplicateRowError : public std::runtime_error {
  public:
    explicit DuplicateRowError(const Uuid& id)
        : std::runtime_error("duplicateRow(" + id.uuidString() + ")"), id_(id) {}
    const Uuid& id() const { return id_; }

  private:
    Uuid id_;
};

/// What one merge of a local list with the backend's rows asks for: the rows to save locally
/// (the backend's copy is as new or newer, or only the backend has it), in the order they are
/// to be saved, and the local records to push (strictly newer, or only local), in list order.
template <class Local, class Row>
struct SyncMergePlan {
    std::vector<Row> rowsToSave;
    std::vector<Local> recordsToPush;
};

/// The two-way merge by id and last change, as a pure function: local records and rows in,
/// what to save and what to push out. `Local` and `Row` each have `id` (Uuid) and `updatedAt`
/// (Date). Throws DuplicateRowError when the reply names an id twice.
/// Pure; any thread.
template <class Local, class Row>
SyncMergePlan<Local, Row> planSyncMerge(const std::vector<Local>& local,
                                        const std::vector<Row>& rows) {
    std::unordered_map<Uuid, const Row*> rowsById;
    rowsById.reserve(rows.size());
    for (const Row& row : rows) {
        if (!rowsById.emplace(row.id, &row).second)
            throw DuplicateRowError(row.id);
    }
    SyncMergePlan<Local, Row> plan;
    std::unordered_set<Uuid> localIds;
    localIds.reserve(local.size());
    for (const Local& record : local) {
        localIds.insert(record.id);
        const auto found = rowsById.find(record.id);
        if (found == rowsById.end()) {
            plan.recordsToPush.push_back(record);
        } else if (nearestUnixMilliseconds(found->second->updatedAt) >=
                   nearestUnixMilliseconds(record.updatedAt)) {
            // Compared in milliseconds: noise below one in a local stamp is no edit.
            plan.rowsToSave.push_back(*found->second);
        } else {
            plan.recordsToPush.push_back(record);
        }
    }
    for (const Row& row : rows) {
        if (!localIds.contains(row.id))
            plan.rowsToSave.push_back(row);
    }
    return plan;
}

/// Pushes a list with one whole-list call; when that fails and the list has two or more rows,
/// retries each row alone in order and carries on past failures, so every row that can land
/// does. A failure that `isRefusal(std::exception_ptr)` accepts is the backend refusing that
/// row for what it is: it goes to `refused(row, error)` and does not fail the push (a list of
/// one row is not retried for it). Any other failure does: the last one of the single calls
/// is thrown, or the whole-list failure when every single call succeeded; a list of one row or
/// none fails with the whole-list error. `upsert(const std::vector<Row>&)` throws on failure.
/// Runs on the caller's thread.
template <class Row, class Upsert, class IsRefusal, class Refused>
void pushWithRowRetry(const std::vector<Row>& rows, Upsert&& upsert, IsRefusal&& isRefusal,
                      Refused&& refused) {
    try {
        upsert(rows);
        return;
    } catch (...) {
        const std::exception_ptr whole = std::current_exception();
        if (rows.size() == 1 && isRefusal(whole)) {
            refused(rows.front(), whole);
            return;
        }
        if (rows.size() < 2)
            throw;
        std::exception_ptr lastFailure;
        bool anyFailed = false;
        for (const Row& row : rows) {
            try {
                upsert(std::vector<Row>{row});
            } catch (...) {
                anyFailed = true;
                const std::exception_ptr single = std::current_exception();
                if (isRefusal(single)) {
                    refused(row, single);
                } else {
                    lastFailure = single;
                }
            }
        }
        if (lastFailure)
            std::rethrow_exception(lastFailure);
        if (!anyFailed)
            std::rethrow_exception(whole);
    }
}

/// The same with no failure counting as a refusal: any failed single call fails the push.
template <class Row, class Upsert>
void pushWithRowRetry(const std::vector<Row>& rows, Upsert&& upsert) {
    pushWithRowRetry(
        rows, std::forward<Upsert>(upsert), [](const std::exception_ptr&) { return false; },
        [](const Row&, const std::exception_ptr&) {});
}

}  // namespace quorvel
