#pragma once

#include "AuthStore.h"
#include "Database.h"
#include "Jwt.h"

#include <httplib.h>

namespace quorvel::testbackend {

/// The edge functions under /functions/v1: only "delete-account", which deletes the caller's
/// account with everything that belongs to it.
/// Thread contract: any request thread; blocks on the database.
class FunctionRoutes {
  public:
    FunctionRoutes(ConnectionPool& pool, const Jwt& jwt, AuthStore& auth)
        : pool_(pool), jwt_(jwt), auth_(auth) {}

    void handle(const httplib::Request& req, httplib::Response& res);

  private:
    void deleteAccount(const httplib::Request& req, httplib::Response& res);

    ConnectionPool& pool_;
    const Jwt& jwt_;
    AuthStore& auth_;
};

}  // namespace quorvel::testbackend
