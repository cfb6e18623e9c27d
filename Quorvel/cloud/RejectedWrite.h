#pragma once

#include <exception>

#include "cloud/SupabaseErrorMapper.h"
#include "core/messages/AppError.h"

namespace quorvel {

/// The backend refused a write for what was sent: a 4xx other than 401, 408 and 429 (a row the
/// user may not write, one that breaks a rule of the table), or a reply that had to echo the row
/// and did not, so nothing was written. Sending the same row again gets the same answer. It is
/// the AppError the user is shown. Plain value; thrown and caught on any thread.
class RejectedWriteError : public AppError {
  public:
    explicit RejectedWriteError(AppError error) : AppError(error) {}
};

/// Whether a failure of the backend client is such a refusal, by the status of the reply.
/// Pure; any thread.
bool isRefusedWriteStatus(const std::exception& error);

/// Whether the error is a RejectedWriteError. Any thread.
bool isRejectedWrite(const std::exception_ptr& error);

/// Throws the failure of a write as the stores report it: a refusal as RejectedWriteError,
/// anything else as the mapped AppError. Any thread.
[[noreturn]] void throwWriteFailure(const SupabaseErrorMapper& mapper, const std::exception& error);

}  // namespace quorvel
