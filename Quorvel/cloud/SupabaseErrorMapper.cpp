/*
 * Sorts exceptions into AppError cases, first by their dynamic type and then by error code,
 * SQLSTATE or HTTP status. The exception_ptr overload rethrows to reach the object and calls the
 * reference overload, which tries the known types in turn and applies the static rules. An
 * exception of no known type is logged with its demangled name and becomes unknown. A known type
 * with an unlisted code gets a fallback case and no log line.
 */
#include "cloud/SupabaseErrorMapper.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace quorvel {

namespace {

using Case = AppError::Case;

// One row of the table below. The view points at a string literal, so it stays valid for the whole
// run.
struct CodeRule {
    std::string_view code;
    Case result;
};

// mapAuthError compares codes by exact match. The array size is written out: a 22nd row does not
// compile until the number is raised, and removing a row without lowering it leaves a blank one at
// the end.
constexpr std::array<CodeRule, 21> kAuthCodes{{
    {"invalid_credentials", Case::invalidCredentials},
    {"weak_password", Case::validationFailed},
    {"email_exists", Case::validationFailed},
    {"phone_exists", Case::validationFailed},
    {"user_already_exists", Case::validationFailed},
    {"bad_json", Case::validationFailed},
    {"same_password", Case::validationFailed},
    {"validation_failed", Case::validationFailed},
    {"email_address_not_authorized", Case::validationFailed},
    {"over_request_rate_limit", Case::rateLimited},
    {"over_email_send_rate_limit", Case::rateLimited},
    {"over_sms_send_rate_limit", Case::rateLimited},
    {"session_expired", Case::unauthorized},
    {"session_not_found", Case::unauthorized},
    {"refresh_token_not_found", Case::unauthorized},
    {"refresh_token_already_used", Case::unauthorized},
    {"no_authorization", Case::unauthorized},
    {"bad_jwt", Case::unauthorized},
    {"invalid_jwt", Case::unauthorized},
    {"reauthentication_needed", Case::unauthorized},
    {"reauthentication_not_valid", Case::unauthorized},
}};

// Types listed here go to mapAuthError and so never reach the log line in map. AuthLocalError has
// no branch of its own there.
bool isAuthError(const std::exception& error) {
    return dynamic_cast<const AuthApiError*>(&error) ||
           dynamic_cast<const AuthWeakPasswordError*>(&error) ||
           dynamic_cast<const AuthSessionMissingError*>(&error) ||
           dynamic_cast<const AuthTokenVerificationError*>(&error) ||
           dynamic_cast<const AuthLocalError*>(&error);
}

// __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. When it fails, the
// raw type name is used.
std::string demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name{
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free};
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

/// The type's name without its namespaces, as a log reader knows it.
std::string shortName(const std::string& qualified) {
    // For "quorvel::HttpError" the cut is at 7, and the text from position 9 is "HttpError".
    const auto cut = qualified.rfind("::");
    return cut == std::string::npos ? qualified : qualified.substr(cut + 2);
}

}  // namespace

AppError SupabaseErrorMapper::statusRule(int status) {
    if (status == 401 || status == 403) {
        return AppError{Case::unauthorized};
    }
    if (status == 429) {
        return AppError{Case::rateLimited};
    }
    // Must stay below the checks for 401, 403 and 429, which this range would otherwise swallow. A
    // 404 or 409 ends here.
    if (status >= 400 && status <= 499) {
        return AppError{Case::validationFailed};
    }
    if (status >= 500 && status <= 599) {
        return AppError{Case::serverError};
    }
    // Anything outside 400–599, such as a 302.
    return AppError{Case::unknown};
}

AppError SupabaseErrorMapper::mapAuthError(const std::exception& error) {
    // Decided by type alone, before the code table is consulted.
    if (dynamic_cast<const AuthWeakPasswordError*>(&error)) {
        return AppError{Case::validationFailed};
    }
    if (const auto* api = dynamic_cast<const AuthApiError*>(&error)) {
        for (const auto& rule : kAuthCodes) {
            if (api->code == rule.code) {
                return AppError{rule.result};
            }
        }
        // An unlisted code is judged by its status, without statusRule: a 422 gives unknown, a 503
        // gives serverError.
        return AppError{api->status < 500 ? Case::unknown : Case::serverError};
    }
    if (dynamic_cast<const AuthTokenVerificationError*>(&error) ||
        dynamic_cast<const AuthSessionMissingError*>(&error)) {
        return AppError{Case::unauthorized};
    }
    return AppError{Case::unknown};
}

AppError SupabaseErrorMapper::mapPostgrestError(const PostgrestError& error) {
    // Without a code the HTTP status is not consulted either.
    if (!error.code) {
        return AppError{Case::serverError};
    }
    const std::string& code = *error.code;
    // PostgreSQL's insufficient_privilege. The message must equal "membership_inactive" exactly to
    // be told apart from an ordinary refusal.
    if (code == "42501") {
        return AppError{error.message == "membership_inactive" ? Case::workspaceMembershipInactive
                                                               : Case::unauthorized};
    }
    if (code == "PGRST301") {
        return AppError{Case::unauthorized};
    }
    // The first two characters of an SQLSTATE are its class: 22 is a data exception, 23 a
    // constraint violation. A unique violation, 23505, therefore gives validationFailed.
    if (code.starts_with("22") || code.starts_with("23")) {
        return AppError{Case::validationFailed};
    }
    return AppError{Case::serverError};
}

AppError SupabaseErrorMapper::map(const std::exception& error) const {
    // An error that is already mapped keeps its case; without this check it would be logged and
    // turned into unknown.
    if (const auto* app = dynamic_cast<const AppError*>(&error)) {
        return *app;
    }
    if (isAuthError(error)) {
        return mapAuthError(error);
    }
    if (const auto* rest = dynamic_cast<const PostgrestError*>(&error)) {
        return mapPostgrestError(*rest);
    }
    if (dynamic_cast<const FunctionsRelayError*>(&error)) {
        return AppError{Case::serverError};
    }
    if (const auto* function = dynamic_cast<const FunctionsHttpError*>(&error)) {
        return statusRule(function->status);
    }
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        return statusRule(http->status);
    }
    if (dynamic_cast<const NetworkError*>(&error)) {
        return AppError{Case::network};
    }
    // typeid on a reference to a polymorphic object gives the class actually thrown, not
    // std::exception.
    const std::string qualified = demangled(typeid(error));
    logUnmapped(shortName(qualified).c_str(), qualified.c_str(), 0, error.what());
    return AppError{Case::unknown};
}

AppError SupabaseErrorMapper::map(std::exception_ptr error) const {
    try {
        // Rethrowing is how the object behind the pointer becomes visible to a catch. The pointer
        // must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return map(e);
    } catch (...) {
        logUnmapped("unknown", "unknown", 0, "a non-standard exception");
        return AppError{Case::unknown};
    }
}

// Both callers pass 0 as the code. A std::bad_alloc is logged as type=bad_alloc
// domain=std::bad_alloc code=0.
void SupabaseErrorMapper::logUnmapped(const char* typeName, const char* domain, long code,
                                      const char* description) const {
    logger_.error(std::string("SupabaseErrorMapper: unmapped error, falling back to .unknown — ") +
                  "type=" + typeName + " domain=" + domain + " code=" + std::to_string(code) +
                  " description=" + description);
}

}  // namespace quorvel
