#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "CloudFakes.h"
#include "cloud/SupabaseClient.h"
#include "core/ports/SystemClock.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/Fakes.h"
#include "support/TestBackend.h"

namespace quorvel::test {

/// A backend client signed in as a fresh user of the local test backend, with its own session
/// store and logger; a refresh that gets no answer is tried three times in quick succession.
struct SignedInClient {
    explicit SignedInClient(const TestBackend& backend,
                            const TestBackend::UserOptions& options = {})
        : user(backend.createUser(options)),
          storage(std::make_shared<MemoryAuthStorage>()),
          logger(std::make_shared<RecordingLogger>()),
          client(makeSupabaseClient(
              [&backend](std::string_view key) -> std::optional<std::string> {
                  return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
              },
              storage, std::make_shared<CurlHttpTransport>(), std::make_shared<SystemClock>(),
              AuthClientOptions{.refreshRetry = quickRefreshRetry()})) {
        client->auth().setSession(user.accessToken, user.refreshToken);
    }

    Uuid userId() const { return *Uuid::parse(user.id); }
    Uuid workspaceId() const { return *Uuid::parse(user.personalWorkspaceId); }

    TestBackend::User user;
    std::shared_ptr<MemoryAuthStorage> storage;
    std::shared_ptr<RecordingLogger> logger;
    std::shared_ptr<SupabaseClient> client;
};

inline std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

/// A recorded query string as the server reads it: names to decoded values.
inline std::multimap<std::string, std::string> queryItems(const std::string& query) {
    std::multimap<std::string, std::string> items;
    std::size_t start = 0;
    while (start < query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string item = query.substr(start, end - start);
        const auto equals = item.find('=');
        items.emplace(percentDecoded(item.substr(0, equals)),
                      equals == std::string::npos ? "" : percentDecoded(item.substr(equals + 1)));
        start = end + 1;
    }
    return items;
}

}  // namespace quorvel::test
