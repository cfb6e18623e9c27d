/*
 * Sorts failed writes into refusals and everything else by the reply's status, and throws them so
 * that callers can tell the two apart by exception type.
 */
#include "cloud/RejectedWrite.h"

#include "cloud/BackendError.h"

namespace quorvel {

namespace {

/// A client error about the request itself: not the session (401), not time (408), not the
/// request rate (429), which all pass.
bool isRefusal(int status) {
    // 403 and 409 give true; 429 and 500 give false.
    return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

}  // namespace

bool isRefusedWriteStatus(const std::exception& error) {
    if (const auto* rest = dynamic_cast<const PostgrestError*>(&error)) {
        return isRefusal(rest->status);
    }
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        return isRefusal(http->status);
    }
    return false;
}

bool isRejectedWrite(const std::exception_ptr& error) {
    try {
        // The pointer must not be null; rethrowing is how the type behind it becomes visible.
        std::rethrow_exception(error);
    } catch (const RejectedWriteError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void throwWriteFailure(const SupabaseErrorMapper& mapper, const std::exception& error) {
    // Tested before the status, so an already classified failure keeps its type and is not mapped
    // a second time.
    if (const auto* rejected = dynamic_cast<const RejectedWriteError*>(&error)) {
        throw *rejected;
    }
    if (isRefusedWriteStatus(error)) {
        throw RejectedWriteError(mapper.map(error));
    }
    throw mapper.map(error);
}

}  // namespace quorvel
