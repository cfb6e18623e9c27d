#pragma once

#include "AuthStore.h"
#include "Jwt.h"

#include <httplib.h>

namespace quorvel::testbackend {

/// The auth API the app uses: refresh, read and update the user, sign out. Replies and error
/// bodies have the auth server's form; every reply names the API version it speaks.
/// Thread contract: any request thread; blocks on the database.
class AuthRoutes {
  public:
    AuthRoutes(AuthStore& store, const Jwt& jwt) : store_(store), jwt_(jwt) {}

    void handle(const httplib::Request& req, httplib::Response& res);

  private:
    struct Caller {
        std::string userId;
        std::string sessionId;
    };
    /// The signed-in caller, or nothing after an error reply was written.
    std::optional<Caller> authenticate(const httplib::Request& req, httplib::Response& res);
    void refresh(const httplib::Request& req, httplib::Response& res);
    void getUser(const httplib::Request& req, httplib::Response& res);
    void updateUser(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);

    AuthStore& store_;
    const Jwt& jwt_;
};

}  // namespace quorvel::testbackend
