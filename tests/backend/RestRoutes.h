#pragma once

#include "Database.h"
#include "Jwt.h"
#include "RestQuery.h"

#include <httplib.h>

namespace quorvel::testbackend {

/// The PostgREST subset the app uses on /rest/v1/<table>: reads with filters, order and
/// ranges, inserts and upserts, updates and deletes. Each request is one transaction under the
/// role and claims of its bearer token, so the row-level security of the schema decides what
/// the caller sees and may change. Errors carry PostgREST's codes, statuses and body.
/// Thread contract: any request thread; blocks on the database.
class RestRoutes {
  public:
    RestRoutes(ConnectionPool& pool, const Jwt& jwt, std::string publishableKey)
        : pool_(pool), jwt_(jwt), publishableKey_(std::move(publishableKey)) {}

    void handle(const httplib::Request& req, httplib::Response& res);

    /// The most rows one reply carries, as on the hosted backend.
    static constexpr long long kMaxRows = 1000;

  private:
    struct Caller {
        std::string role;
        std::string claims;
    };
    std::optional<Caller> authenticate(const httplib::Request& req, httplib::Response& res) const;
    void read(const TableSpec& table, RestQuery& query, Transaction& tx, httplib::Response& res);
    void insert(const TableSpec& table, RestQuery& query, const httplib::Request& req,
                Transaction& tx, httplib::Response& res);
    void update(const TableSpec& table, RestQuery& query, const httplib::Request& req,
                Transaction& tx, httplib::Response& res);
    void remove(const TableSpec& table, RestQuery& query, const httplib::Request& req,
                Transaction& tx, httplib::Response& res);

    ConnectionPool& pool_;
    const Jwt& jwt_;
    std::string publishableKey_;
};

/// PostgREST's HTTP status for a database error.
int statusForSqlState(const std::string& sqlstate, bool authenticated);

}  // namespace quorvel::testbackend
