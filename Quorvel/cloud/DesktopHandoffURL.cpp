/*
 * Turns the sign-in callback URL into a token pair, or throws one and the same error for every
 * reason to refuse it. The text is first checked for characters that may not stand in a URL, then
 * cut into scheme, host, path and fragment as views into the caller's string. Only the fragment is
 * split into items and percent-decoded. Both tokens are checked after decoding, so the check sees
 * the text that will really be used. No state is kept between calls.
 */
#include "cloud/DesktopHandoffURL.h"

#include <algorithm>
#include <cctype>

#include "cloud/AuthServiceError.h"
#include "cloud/AuthSession.h"

namespace quorvel {

namespace {

std::string lowercase(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns 0 to 15, or -1 for a character that is no hex digit; percentDecoded relies on the
// negative value to spot a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Percent-decodes a query component; none for a broken escape such as "%zz".
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the "%". In "%4" the index i + 2 equals the size 2,
        // so it is refused before anything is read past the end.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, the character "/". The
        // loop's own ++i then steps over the "%", and the line below over the two digits.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

/// The items of a query text, decoded; none when any part is not valid URL text.
std::optional<std::vector<std::pair<std::string, std::string>>> queryItems(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    // The comparison includes equality so that the last part is handled too, even an empty one
    // after a trailing "&". With no further "&", end is the size, start becomes size + 1 and the
    // loop ends.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c". A part
        // without "=" gets an empty value.
        const std::size_t equals = item.find('=');
        auto name = percentDecoded(item.substr(0, equals));
        auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                      : percentDecoded(item.substr(equals + 1));
        if (!name || !value)
            return std::nullopt;
        if (!item.empty())
            items.emplace_back(std::move(*name), std::move(*value));
        start = end + 1;
    }
    return items;
}

// Being noreturn, it lets the parser dereference its optionals right after a check that calls it.
[[noreturn]] void reject() {
    throw AuthServiceError::invalidDesktopHandoff();
}

bool isValidUrlText(std::string_view text) {
    // Spaces, controls and characters outside ASCII are never valid in a URL as written.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' ||
               c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
    });
}

}  // namespace

std::optional<std::string> queryItemValue(
    std::string_view name, const std::vector<std::pair<std::string, std::string>>& items) {
    // The first match wins: for "access_token=a&access_token=b" the value is "a". Names are
    // compared with regard to case.
    for (const auto& [itemName, value] : items) {
        if (itemName == name)
            return value;
    }
    return std::nullopt;
}

DesktopHandoffTokens parseDesktopHandoffURL(std::string_view url) {
    if (!isValidUrlText(url))
        reject();
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        reject();
    if (lowercase(url.substr(0, colon)) != "orbenu-auth")
        reject();
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        reject();
    rest.remove_prefix(2);

    // The fragment has to be cut off first: it may itself contain "?" or "/", which would
    // otherwise be taken for the start of the query or the path.
    const std::size_t hashAt = rest.find('#');
    std::string_view fragment;
    bool hasFragment = false;
    if (hashAt != std::string_view::npos) {
        fragment = rest.substr(hashAt + 1);
        hasFragment = true;
        rest = rest.substr(0, hashAt);
    }
    const std::size_t queryAt = rest.find('?');
    if (queryAt != std::string_view::npos)
        rest = rest.substr(0, queryAt);
    // Without a "/" the whole rest is the authority and the path stays empty, which the path check
    // below refuses.
    const std::size_t pathAt = rest.find('/');
    std::string_view authority = rest.substr(0, pathAt);
    const std::string_view path =
        pathAt == std::string_view::npos ? std::string_view{} : rest.substr(pathAt);
    // User info and port are removed before the host is compared, so "OAuth:80" is compared as
    // "oauth".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (const auto port = authority.find(':'); port != std::string_view::npos) {
        authority = authority.substr(0, port);
    }
    if (lowercase(authority) != "oauth")
        reject();
    if (path != "/callback")
        reject();
    if (!hasFragment || fragment.empty())
        reject();

    const auto items = queryItems(fragment);
    if (!items)
        reject();
    // Decoded tokens end up in headers: only their own alphabets pass, so no escape can smuggle
    // in a line break, a space or anything else that would change a request.
    auto accessToken = queryItemValue("access_token", *items);
    if (!accessToken || !isAccessTokenText(*accessToken))
        reject();
    // Same rule as for the access token: a missing item and one outside its alphabet end in the
    // same error.
    auto refreshToken = queryItemValue("refresh_token", *items);
    if (!refreshToken || !isRefreshTokenText(*refreshToken))
        reject();
    return DesktopHandoffTokens{.accessToken = std::move(*accessToken),
                                .refreshToken = std::move(*refreshToken)};
}

}  // namespace quorvel
