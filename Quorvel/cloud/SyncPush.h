#pragma once

#include <exception>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "cloud/RejectedRows.h"
#include "cloud/RejectedWrite.h"
#include "cloud/SyncMergePlan.h"
#include "core/messages/AppError.h"

namespace quorvel {

// The push step shared by the project and time-entry phases of a sync run. Runs on the run's
// worker; blocks on the network.

inline AppError appErrorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& app) {
        return app;
    } catch (...) {
        return AppError(AppError::Case::unknown);
    }
}

/// Pushes the records the merge wants out, except copies the backend refused before whose
/// time to retry has not come; remembers what it refuses now and forgets what lands. Returns
/// the ids that did not land: held back or refused.
template <class Record, class ToRow, class Upsert>
std::unordered_set<Uuid> pushUnlessRefused(RejectedRows& refusals, RejectedRows::Table table,
                                           const Uuid& userId, Date now,
                                           const std::vector<Record>& records, ToRow&& toRow,
                                           Upsert&& upsert) {
    std::unordered_set<Uuid> waiting;
    std::unordered_set<Uuid> notLanded;
    using Row = std::decay_t<decltype(toRow(records.front()))>;
    std::vector<Row> rows;
    for (const Record& record : records) {
        waiting.insert(record.id);
        if (!refusals.holdsBack(table, userId, record.id, record.updatedAt, now)) {
            rows.push_back(toRow(record));
        } else {
            notLanded.insert(record.id);
        }
    }
    refusals.keepOnly(table, userId, waiting);
    std::unordered_set<Uuid> refused;
    pushWithRowRetry(
        rows, upsert, isRejectedWrite, [&](const Row& row, const std::exception_ptr& error) {
            refused.insert(row.id);
            refusals.remember(table, userId, row.id, row.updatedAt, appErrorOf(error), now);
        });
    for (const Row& row : rows) {
        if (!refused.contains(row.id))
            refusals.forget(table, userId, row.id);
    }
    notLanded.insert(refused.begin(), refused.end());
    return notLanded;
}

}  // namespace quorvel
