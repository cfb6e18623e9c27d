#pragma once

#include <exception>

#include "cloud/BackendError.h"
#include "core/messages/AppError.h"
#include "core/ports/AppLogging.h"

namespace quorvel {

/// Turns every failure of the backend client into the one AppError the rest of the app knows,
/// so nothing above the cloud layer needs the client's error types.
/// Stateless apart from the logger; called from any thread.
class SupabaseErrorMapper {
  public:
    explicit SupabaseErrorMapper(AppLogging& logger) : logger_(logger) {}

    /// Any error; unrecognised ones leave one log line and give `unknown`.
    AppError map(const std::exception& error) const;
    /// The error held by `error` (a non-standard exception counts as unrecognised).
    AppError map(std::exception_ptr error) const;

    static AppError mapAuthError(const std::exception& error);
    static AppError mapPostgrestError(const PostgrestError& error);
    /// 401/403 unauthorized, 429 rateLimited, other 4xx validationFailed, 5xx serverError.
    static AppError statusRule(int status);

  private:
    void logUnmapped(const char* typeName, const char* domain, long code,
                     const char* description) const;

    AppLogging& logger_;
};

}  // namespace quorvel
