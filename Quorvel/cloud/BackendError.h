#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

// The failures of the backend client, one type per kind the error mapper tells apart.
// None of them keeps a reply body or a token: their texts may reach a log line.
// Plain values; thrown and caught on any thread.

/// The authentication API answered with an error status.
struct AuthApiError : std::runtime_error {
    AuthApiError(std::string message, std::string code, int status)
        : std::runtime_error(message), code(std::move(code)), status(status) {}
    /// The backend's error code ("session_not_found", …); "unexpected_failure" when the reply
    /// carried none that could be read.
    std::string code;
    int status;
};

/// The authentication API refused a password as too weak.
struct AuthWeakPasswordError : std::runtime_error {
    AuthWeakPasswordError(std::string message, std::vector<std::string> reasons)
        : std::runtime_error(message), reasons(std::move(reasons)) {}
    std::vector<std::string> reasons;
};

/// There is no session, or the backend said it is gone (it was removed locally then).
struct AuthSessionMissingError : std::runtime_error {
    AuthSessionMissingError() : std::runtime_error("Auth session missing.") {}
};

/// A token could not be verified.
struct AuthTokenVerificationError : std::runtime_error {
    AuthTokenVerificationError() : std::runtime_error("Token verification failed.") {}
};

/// Failures found by the client itself before or after talking to the backend.
struct AuthLocalError : std::runtime_error {
    enum class Kind {
        missingExpClaim,
        malformedJwt,
        missingUrl,
        invalidRedirectScheme,
        pkceGrantCodeExchange,
        implicitGrantRedirect,
    };
    explicit AuthLocalError(Kind kind) : std::runtime_error(describe(kind)), kind(kind) {}
    Kind kind;

    static const char* describe(Kind kind) {
        switch (kind) {
            case Kind::missingExpClaim:
                return "missingExpClaim";
            case Kind::malformedJwt:
                return "malformedJWT";
            case Kind::missingUrl:
                return "missingURL";
            case Kind::invalidRedirectScheme:
                return "invalidRedirectScheme";
            case Kind::pkceGrantCodeExchange:
                return "pkceGrantCodeExchange";
            case Kind::implicitGrantRedirect:
                return "implicitGrantRedirect";
        }
        return "unknown";
    }
};

/// The REST interface answered with an error body {code?, message, details?, hint?}.
struct PostgrestError : std::runtime_error {
    PostgrestError(std::optional<std::string> code, std::string message,
                   std::optional<std::string> details, std::optional<std::string> hint, int status)
        : std::runtime_error(message),
          code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)),
          hint(std::move(hint)),
          status(status) {}
    std::optional<std::string> code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
    int status;
};

/// The function relay marked the reply as failed (header "x-relay-error: true").
struct FunctionsRelayError : std::runtime_error {
    FunctionsRelayError() : std::runtime_error("Relay Error invoking the Edge Function") {}
};

/// An edge function answered with a status outside 200–299.
struct FunctionsHttpError : std::runtime_error {
    explicit FunctionsHttpError(int status)
        : std::runtime_error("Edge Function returned a non-2xx status code"), status(status) {}
    int status;
};

/// Any other reply with an error status (a body that is not the REST error form).
struct HttpError : std::runtime_error {
    explicit HttpError(int status)
        : std::runtime_error("HTTP status " + std::to_string(status)), status(status) {}
    int status;
};

/// No reply: the address did not resolve, the connection failed or broke, or time ran out.
struct NetworkError : std::runtime_error {
    NetworkError(int code, std::string description)
        : std::runtime_error(std::move(description)), code(code) {}
    /// The transport's own failure code (libcurl's CURLcode).
    int code;
};

/// A reply beyond any the backend sends: a body larger than the transport reads, or JSON nested
/// deeper than the client parses. Reading stopped at the limit and nothing of it was used.
struct OversizedReplyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A request refused before it was sent: a header name or value with a line break or NUL,
/// which would end its header and start others.
struct UnsafeRequestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A reply that does not have the expected shape. The text names the field or value at fault,
/// never the body.
struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace quorvel
