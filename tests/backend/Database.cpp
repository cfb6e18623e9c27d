/*
 * Wraps libpq in a connection pool and a scoped transaction. A caller leases a connection, opens a
 * Transaction that sets the claims and role, runs statements whose results are copied into
 * strings, and commits; without a commit the destructor rolls back. The lease then returns the
 * connection, which is kept only if it is healthy and idle. Failures surface as PgError.
 */
#include "Database.h"

#include <utility>

namespace quorvel::testbackend {

namespace {

// Copies the text because libpq's pointer dies with the result, while the PgError outlives it.
std::optional<std::string> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

[[noreturn]] void throwError(PGconn* connection, const PGresult* result) {
    // libpq gives no result when it could not send the statement or ran out of memory; only the
    // connection then holds a message.
    if (result == nullptr) {
        throw PgError("08006", PQerrorMessage(connection), std::nullopt, std::nullopt);
    }
    // Errors raised by libpq itself may carry no SQLSTATE, hence the fallback.
    throw PgError(field(result, PG_DIAG_SQLSTATE).value_or("XX000"),
                  field(result, PG_DIAG_MESSAGE_PRIMARY).value_or(PQresultErrorMessage(result)),
                  field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT));
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

}  // namespace

Transaction::Transaction(PGconn* connection, const std::string& role, const std::string& claimsJson)
    : connection_(connection) {
    // Outside the try: if BEGIN fails, there is nothing to roll back.
    exec("BEGIN");
    try {
        // Claims and role last only as long as the transaction, as the hosted front does it.
        exec("SELECT set_config('request.jwt.claims', $1, true)", {claimsJson});
        // SET takes no parameters, so the role is spliced into the text and must be a fixed name.
        exec("SET LOCAL ROLE " + role);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the rollback has to happen
        // here.
        ResultPtr result(PQexec(connection_, "ROLLBACK"));
        open_ = false;
        throw;
    }
}

Transaction::~Transaction() {
    if (open_) {
        ResultPtr result(PQexec(connection_, "ROLLBACK"));
    }
}

std::vector<Row> Transaction::exec(const std::string& sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) {
        // The pointers borrow from `params`, which outlives the call. Nothing becomes SQL NULL,
        // while an empty string stays an empty string.
        values.push_back(param ? param->c_str() : nullptr);
    }
    ResultPtr result(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                  nullptr, values.data(), nullptr, nullptr, 0));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throwError(connection_, result.get());
    }
    std::vector<Row> rows;
    const int rowCount = PQntuples(result.get());
    const int columnCount = PQnfields(result.get());
    rows.reserve(static_cast<size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        Row row;
        row.reserve(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            // PQgetvalue returns an empty string for NULL too, so only this check tells them
            // apart.
            if (PQgetisnull(result.get(), r, c) != 0) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                             static_cast<size_t>(PQgetlength(result.get(), r, c))));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Nothing can mean either no row or a NULL in the first column.
std::optional<std::string> Transaction::scalar(const std::string& sql,
                                               const std::vector<Param>& params) {
    auto rows = exec(sql, params);
    if (rows.empty() || rows.front().empty()) {
        return std::nullopt;
    }
    return rows.front().front();
}

void Transaction::commit() {
    exec("COMMIT");
    // Cleared only after COMMIT succeeds; if it throws, the destructor still rolls back.
    open_ = false;
}

ConnectionPool::ConnectionPool(std::string conninfo) : conninfo_(std::move(conninfo)) {}

// Closes idle connections only. Leases point back to the pool, so they must end before it does.
ConnectionPool::~ConnectionPool() {
    for (auto* connection : idle_) {
        PQfinish(connection);
    }
}

ConnectionPool::Lease ConnectionPool::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto* connection = idle_.back();
            idle_.pop_back();
            return Lease(*this, connection);
        }
    }
    // Connects outside the lock, so a slow connect does not hold up other threads. Nothing caps
    // the number of connections.
    PGconn* connection = PQconnectdb(conninfo_.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        // The message is copied first because PQfinish frees it; a failed connection must still be
        // finished.
        std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        throw PgError("08001", message, std::nullopt, std::nullopt);
    }
    return Lease(*this, connection);
}

void ConnectionPool::release(PGconn* connection) {
    // A broken connection, or one left inside a transaction, is not handed out again.
    if (PQstatus(connection) != CONNECTION_OK || PQtransactionStatus(connection) != PQTRANS_IDLE) {
        PQfinish(connection);
        return;
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(connection);
}

}  // namespace quorvel::testbackend
