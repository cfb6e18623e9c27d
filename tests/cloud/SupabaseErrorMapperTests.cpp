/*
 * Pins the AppError case that each kind of exception becomes in SupabaseErrorMapper. The first
 * test runs a table of throwing lambdas, hands each caught exception to map() and requires that
 * nothing is logged. The second passes errors the mapper does not recognise, which also give
 * unknown but add an error line each. The log therefore tells an unknown chosen by a rule from one
 * that is a fallback.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "cloud/SupabaseErrorMapper.h"
#include "support/Fakes.h"

namespace quorvel {
namespace {

using Case = AppError::Case;

// One table row. The error is raised by a function rather than stored, so unrelated exception
// types fit in one array and each reaches the mapper with its full type.
struct MapCase {
    const char* name;
    std::function<void()> raise;
    Case expected;
};

// Keeps every argument but code and message the same, so only these two can explain different
// results: "23505" gives validationFailed, "PGRST116" serverError.
PostgrestError rest(std::optional<std::string> code, std::string message = "m") {
    return PostgrestError(std::move(code), std::move(message), std::nullopt, std::nullopt, 400);
}

TEST(SupabaseErrorMapper, MapsEachKindOfFailureByItsRules) {
    // Auth codes win over the status and are case-sensitive: "bad_jwt" at 500 is unauthorized,
    // "Session_Not_Found" at 400 unknown. An unlisted code falls back to the status, so 400 gives
    // unknown and 502 serverError. With "42501" the message decides as well: only the exact
    // "membership_inactive" means an inactive membership. Plain HTTP statuses outside the error
    // ranges, such as 302 and 600, give unknown.
    const MapCase cases[] = {
        {"app error", [] { throw AppError{Case::rateLimited}; }, Case::rateLimited},
        {"weak password", [] { throw AuthWeakPasswordError("w", {"length"}); },
         Case::validationFailed},
        {"invalid_credentials", [] { throw AuthApiError("m", "invalid_credentials", 400); },
         Case::invalidCredentials},
        {"email_exists", [] { throw AuthApiError("m", "email_exists", 422); },
         Case::validationFailed},
        {"email_address_not_authorized",
         [] { throw AuthApiError("m", "email_address_not_authorized", 400); },
         Case::validationFailed},
        {"over_sms_send_rate_limit",
         [] { throw AuthApiError("m", "over_sms_send_rate_limit", 429); }, Case::rateLimited},
        {"session_not_found", [] { throw AuthApiError("m", "session_not_found", 403); },
         Case::unauthorized},
        {"refresh_token_already_used",
         [] { throw AuthApiError("m", "refresh_token_already_used", 400); }, Case::unauthorized},
        {"reauthentication_not_valid",
         [] { throw AuthApiError("m", "reauthentication_not_valid", 400); }, Case::unauthorized},
        {"bad_jwt at 500 still by code", [] { throw AuthApiError("m", "bad_jwt", 500); },
         Case::unauthorized},
        {"code in other case", [] { throw AuthApiError("m", "Session_Not_Found", 400); },
         Case::unknown},
        {"unlisted code at 400", [] { throw AuthApiError("m", "user_banned", 400); },
         Case::unknown},
        {"unlisted code at 502", [] { throw AuthApiError("m", "unexpected_failure", 502); },
         Case::serverError},
        {"token verification", [] { throw AuthTokenVerificationError(); }, Case::unauthorized},
        {"session missing", [] { throw AuthSessionMissingError(); }, Case::unauthorized},
        {"local failure", [] { throw AuthLocalError(AuthLocalError::Kind::malformedJwt); },
         Case::unknown},
        {"pkce", [] { throw AuthLocalError(AuthLocalError::Kind::pkceGrantCodeExchange); },
         Case::unknown},
        {"42501 membership_inactive", [] { throw rest("42501", "membership_inactive"); },
         Case::workspaceMembershipInactive},
        {"42501 other case", [] { throw rest("42501", "Membership_inactive"); },
         Case::unauthorized},
        {"42501 row-level security",
         [] { throw rest("42501", "new row violates row-level security policy"); },
         Case::unauthorized},
        {"PGRST301", [] { throw rest("PGRST301"); }, Case::unauthorized},
        {"23505", [] { throw rest("23505"); }, Case::validationFailed},
        {"22P02", [] { throw rest("22P02"); }, Case::validationFailed},
        {"PGRST116", [] { throw rest("PGRST116"); }, Case::serverError},
        {"no code", [] { throw rest(std::nullopt); }, Case::serverError},
        {"function relay", [] { throw FunctionsRelayError(); }, Case::serverError},
        {"function 404", [] { throw FunctionsHttpError(404); }, Case::validationFailed},
        {"function 401", [] { throw FunctionsHttpError(401); }, Case::unauthorized},
        {"function 429", [] { throw FunctionsHttpError(429); }, Case::rateLimited},
        {"http 403", [] { throw HttpError(403); }, Case::unauthorized},
        {"http 414", [] { throw HttpError(414); }, Case::validationFailed},
        {"http 503", [] { throw HttpError(503); }, Case::serverError},
        {"http 302", [] { throw HttpError(302); }, Case::unknown},
        {"http 600", [] { throw HttpError(600); }, Case::unknown},
        {"network", [] { throw NetworkError(7, "Couldn't connect to server"); }, Case::network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger for each row, so that the check for an empty log speaks of this row alone.
        test::RecordingLogger logger;
        const SupabaseErrorMapper mapper(logger);
        try {
            c.raise();
            // Reached only if the row's lambda returns without throwing, which would leave nothing
            // to map.
            FAIL();
        } catch (...) {
            // std::current_exception() gives the error only while this handler is active, so the
            // mapping has to happen inside it.
            EXPECT_EQ(mapper.map(std::current_exception()).value(), c.expected);
        }
        EXPECT_TRUE(logger.errors.empty());
    }
}

TEST(SupabaseErrorMapper, UnrecognisedErrorsGiveUnknownAndExactlyOneLogLine) {
    test::RecordingLogger logger;
    const SupabaseErrorMapper mapper(logger);
    EXPECT_EQ(mapper.map(DecodingError("missing column customer")).value(), Case::unknown);
    // Stops the test here if nothing was logged, because the next check reads errors[0].
    ASSERT_EQ(logger.errors.size(), 1u);
    // Compares the whole line, so a change to its wording or field order fails here. The
    // description is the text the error was built with.
    EXPECT_EQ(logger.errors[0],
              "SupabaseErrorMapper: unmapped error, falling back to .unknown — "
              "type=DecodingError domain=quorvel::DecodingError code=0 "
              "description=missing column customer");

    // An int has no what() and no error type to inspect, yet the mapper must still return a case.
    // The logger is shared with the check above, so one more line makes two.
    EXPECT_EQ(mapper.map(std::make_exception_ptr(42)).value(), Case::unknown);
    EXPECT_EQ(logger.errors.size(), 2u);
}

}  // namespace
}  // namespace quorvel
