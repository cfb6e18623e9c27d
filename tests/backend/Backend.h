#pragma once

#include "AuthRoutes.h"
#include "AuthStore.h"
#include "ControlRoutes.h"
#include "Database.h"
#include "FaultTable.h"
#include "FunctionRoutes.h"
#include "Jwt.h"
#include "RestRoutes.h"

#include <httplib.h>

namespace quorvel::testbackend {

/// Routes each request: checks the API key, records it, applies an injected fault, and hands
/// it to the auth, REST, functions or control routes.
/// Thread contract: `handle` runs on the server's request threads; blocks on the database.
class Backend {
  public:
    Backend(const std::string& conninfo, std::string jwtSecret, std::string publishableKey,
            const std::string& baseUrl);

    void handle(const httplib::Request& req, httplib::Response& res);

    /// Longest request target served; longer ones get 414 as from the hosted gateway.
    static constexpr size_t kMaxTargetLength = 8192;

  private:
    void serve(const httplib::Request& req, httplib::Response& res);
    std::optional<std::string> callerOf(const httplib::Request& req);
    void record(const httplib::Request& req, const std::optional<std::string>& userId);

    ConnectionPool pool_;
    Jwt jwt_;
    std::string publishableKey_;
    AuthStore authStore_;
    FaultTable faults_;
    RequestLog log_;
    AuthRoutes auth_;
    RestRoutes rest_;
    FunctionRoutes functions_;
    ControlRoutes control_;
};

}  // namespace quorvel::testbackend
