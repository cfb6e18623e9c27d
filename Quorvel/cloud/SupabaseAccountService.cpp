#include "cloud/SupabaseAccountService.h"

#include <nlohmann/json.hpp>

#include "cloud/AuthServiceError.h"
#include "cloud/BackendError.h"
#include "cloud/SupabaseErrorMapper.h"

namespace quorvel {

SupabaseAccountService::SupabaseAccountService(std::shared_ptr<SupabaseClient> client,
                                               std::shared_ptr<AppLogging> logger)
    : client_(std::move(client)), logger_(std::move(logger)) {}

void SupabaseAccountService::deleteAccount() {
    if (!client_)
        throw AuthServiceError::cloudNotConfigured();
    try {
        // The function must get a valid user token: a missing or dead session fails here
        // instead of calling it with the publishable key.
        client_->auth().session();
        const HttpResponse reply = client_->invokeFunction("delete-account");
        // The reply's content does not matter, but it must be JSON.
        if (!nlohmann::json::accept(reply.body)) {
            throw DecodingError("The reply of delete-account is not JSON");
        }
    } catch (...) {
        throw SupabaseErrorMapper(*logger_).map(std::current_exception());
    }
}

}  // namespace quorvel
