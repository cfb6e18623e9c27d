#include "cloud/SupabaseAuthService.h"

#include <regex>

#include "cloud/AuthServiceError.h"
#include "cloud/IsoDate.h"
#include "cloud/SupabaseErrorMapper.h"

namespace quorvel {

namespace {

/// "2025-03-07T09:15:00Z": whole seconds in UTC, as the web portal writes it too.
std::string formatInternetDateTime(Date date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    const std::time_t time = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(seconds));
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

/// An internet date-time without fractional seconds, with "Z" or an offset; none otherwise.
std::optional<Date> parseInternetDateTime(const std::string& text) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
    if (!std::regex_match(text, form))
        return std::nullopt;
    return parseIsoDate(text);
}

}  // namespace

SupabaseAuthService::SupabaseAuthService(
    std::shared_ptr<CurrentValueSubject<AuthStatus>> statusSubject,
    std::shared_ptr<SupabaseClient> client, std::shared_ptr<AppLogging> logger)
    : statusSubject_(std::move(statusSubject)),
      client_(std::move(client)),
      logger_(std::move(logger)) {}

SupabaseAuthService::~SupabaseAuthService() {
    authStateSubscription_.cancel();
}

Subscription SupabaseAuthService::subscribeAuthStatus(
    std::function<void(const AuthStatus&)> receive) {
    return statusSubject_->subscribe(std::move(receive));
}

void SupabaseAuthService::publish(const std::optional<AuthSession>& session) {
    if (!session) {
        statusSubject_->send(AuthStatus::signedOut());
        return;
    }
    statusSubject_->send(
        AuthStatus::signedIn(session->user.id, session->user.email.value_or(std::string{})));
}

void SupabaseAuthService::startObservingAuthStateChanges() {
    std::call_once(observing_, [this] {
        isObservingAuthStateChanges_ = true;
        // The client hands the first element (the session held now) before this returns;
        // every later change arrives on the thread that caused it.
        authStateSubscription_ = client_->auth().onAuthStateChange(
            [this](AuthChangeEvent, const std::optional<AuthSession>& session) {
                publish(session);
            });
    });
}

void SupabaseAuthService::restoreSession() {
    if (!client_) {
        statusSubject_->send(AuthStatus::signedOut());
        return;
    }
    // The stored session is asked about first (refreshed when due, else checked): one the
    // backend has ended since (a sign-out on another device) is gone before anything is
    // published. Without an answer (offline, the backend busy) it stands until the backend
    // says otherwise; the auto-refresh asks again.
    client_->auth().verifySession();
    startObservingAuthStateChanges();
    publish(client_->auth().heldSession());
}

void SupabaseAuthService::completeSignIn(const std::string& accessToken,
                                         const std::string& refreshToken) {
    if (!client_)
        throw AuthServiceError::cloudNotConfigured();
    try {
        client_->auth().setSession(accessToken, refreshToken);
    } catch (...) {
        throwMapped(std::current_exception());
    }
}

void SupabaseAuthService::signOut() {
    if (!client_)
        throw AuthServiceError::cloudNotConfigured();
    std::exception_ptr failure;
    try {
        client_->auth().signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    // The session is gone here whatever the backend said; say so before returning, so the
    // sync engine sees the sign-out in order with its own wipe.
    if (statusSubject_->value().kind() != AuthStatus::Kind::signedOut) {
        statusSubject_->send(AuthStatus::signedOut());
    }
    if (failure)
        throwMapped(failure);
}

std::optional<ProductTourStatus> SupabaseAuthService::fetchProductTourStatus() {
    if (!client_)
        throw AuthServiceError::cloudNotConfigured();
    AuthUser user;
    try {
        user = client_->auth().user();
    } catch (...) {
        throwMapped(std::current_exception());
    }
    if (!user.userMetadata.is_object() || !user.userMetadata.contains("product_tour")) {
        return std::nullopt;
    }
    return decodeProductTourStatus(user.userMetadata["product_tour"]);
}

void SupabaseAuthService::saveProductTourStatus(const ProductTourStatus& status) {
    if (!client_)
        throw AuthServiceError::cloudNotConfigured();
    try {
        client_->auth().updateUserData(
            nlohmann::json{{"product_tour", encodeProductTourStatus(status)}});
    } catch (...) {
        throwMapped(std::current_exception());
    }
}

void SupabaseAuthService::throwMapped(std::exception_ptr error) const {
    throw SupabaseErrorMapper(*logger_).map(error);
}

nlohmann::json SupabaseAuthService::encodeProductTourStatus(const ProductTourStatus& status) {
    nlohmann::json value{{"completed", status.completed}, {"version", status.version}};
    if (status.completedAt)
        value["completedAt"] = formatInternetDateTime(*status.completedAt);
    return value;
}

std::optional<ProductTourStatus> SupabaseAuthService::decodeProductTourStatus(
    const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("completed") || !value["completed"].is_boolean()) {
        return std::nullopt;
    }
    ProductTourStatus status{
        .completed = value["completed"].get<bool>(), .version = 0, .completedAt = std::nullopt};
    if (value.contains("version") && value["version"].is_number_integer()) {
        status.version = value["version"].get<std::int64_t>();
    }
    if (value.contains("completedAt") && value["completedAt"].is_string()) {
        status.completedAt = parseInternetDateTime(value["completedAt"].get<std::string>());
    }
    return status;
}

}  // namespace quorvel
