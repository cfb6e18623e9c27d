#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

/// The tokens the web portal hands back to the app.
struct DesktopHandoffTokens {
    std::string accessToken;
    std::string refreshToken;
    friend bool operator==(const DesktopHandoffTokens&, const DesktopHandoffTokens&) = default;
};

/// Reads the sign-in callback "orbenu-auth://oauth/callback#access_token=…&refresh_token=…":
/// scheme and host in any letter case, the path exactly "/callback", both tokens in the
/// fragment (the query part is ignored), each non-empty and, once decoded, within its alphabet
/// (isAccessTokenText, isRefreshTokenText). Throws AuthServiceError::invalidDesktopHandoff.
/// Pure; any thread. Never log the URL or the tokens.
DesktopHandoffTokens parseDesktopHandoffURL(std::string_view url);

/// The value of the first item named exactly `name`, percent-decoded ("+" stays "+").
std::optional<std::string> queryItemValue(
    std::string_view name, const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace quorvel
