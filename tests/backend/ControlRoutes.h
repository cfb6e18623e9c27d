#pragma once

#include "AuthStore.h"
#include "Database.h"
#include "FaultTable.h"

#include <httplib.h>

namespace quorvel::testbackend {

/// The test-only API under /__test: make users, sessions, workspaces and memberships, inject
/// faults, read the request record, and reset everything.
/// Thread contract: any request thread; blocks on the database.
class ControlRoutes {
  public:
    ControlRoutes(ConnectionPool& pool, AuthStore& auth, FaultTable& faults, RequestLog& log)
        : pool_(pool), auth_(auth), faults_(faults), log_(log) {}

    void handle(const httplib::Request& req, httplib::Response& res);

  private:
    void createUser(const nlohmann::json& body, httplib::Response& res);
    void createSession(const nlohmann::json& body, httplib::Response& res);
    void createWorkspace(const nlohmann::json& body, httplib::Response& res);
    void setMember(const nlohmann::json& body, httplib::Response& res);
    void reset(httplib::Response& res);

    ConnectionPool& pool_;
    AuthStore& auth_;
    FaultTable& faults_;
    RequestLog& log_;
};

}  // namespace quorvel::testbackend
