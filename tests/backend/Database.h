#pragma once

#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testbackend {

/// A failed statement, with the fields PostgreSQL reports.
/// Thread contract: a plain value.
struct PgError : std::runtime_error {
    PgError(std::string state, std::string msg, std::optional<std::string> det,
            std::optional<std::string> hnt)
        : std::runtime_error(msg),
          sqlstate(std::move(state)),
          message(std::move(msg)),
          detail(std::move(det)),
          hint(std::move(hnt)) {}
    std::string sqlstate;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
};

using Param = std::optional<std::string>;
using Row = std::vector<std::optional<std::string>>;

/// One connection in a transaction. Values always travel as parameters; only identifiers that
/// the caller took from an allow-list are spliced into the statement text.
/// Thread contract: used by one request thread at a time; blocks on the database.
class Transaction {
  public:
    /// Begins a transaction. `role` must be one of the fixed role names, never outside input.
    Transaction(PGconn* connection, const std::string& role, const std::string& claimsJson);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Runs one statement; throws PgError when it fails (the transaction is then aborted).
    std::vector<Row> exec(const std::string& sql, const std::vector<Param>& params = {});
    /// The first column of the first row, or nothing.
    std::optional<std::string> scalar(const std::string& sql,
                                      const std::vector<Param>& params = {});
    void commit();

  private:
    PGconn* connection_;
    bool open_ = true;
};

/// Connections to the cluster, opened on demand and kept for reuse.
/// Thread contract: any thread; `acquire` may block while connecting.
class ConnectionPool {
  public:
    explicit ConnectionPool(std::string conninfo);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    class Lease {
      public:
        Lease(ConnectionPool& pool, PGconn* connection) : pool_(&pool), connection_(connection) {}
        Lease(Lease&& other) noexcept
            : pool_(other.pool_), connection_(std::exchange(other.connection_, nullptr)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (connection_ != nullptr) {
                pool_->release(connection_);
            }
        }
        PGconn* get() const { return connection_; }

      private:
        ConnectionPool* pool_;
        PGconn* connection_;
    };

    Lease acquire();

  private:
    void release(PGconn* connection);

    std::string conninfo_;
    std::mutex mutex_;
    std::vector<PGconn*> idle_;
};

}  // namespace quorvel::testbackend
