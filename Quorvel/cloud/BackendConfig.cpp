#include "cloud/BackendConfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quorvel {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    if (lower(host) == "localhost") {
        return true;
    }
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0) {
            return true;
        }
        // ::ffff:127.x.x.x, an IPv4 loopback address written as IPv6.
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0 && v6.s6_addr[12] == 127;
    }
    return false;
}

std::optional<BackendConfig> BackendConfig::make(std::string_view url, std::string_view key) {
    // The key goes into two headers of every request.
    if (key.empty() || std::any_of(key.begin(), key.end(),
                                   [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        return std::nullopt;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = lower(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::string_view after = rest.substr(authority.size());
    // A query or fragment in the base address would swallow every path appended to it.
    if (after.find_first_of("?#") != std::string_view::npos) {
        return std::nullopt;
    }
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view port = host.substr(close + 1);
        if (!port.empty() && (port.front() != ':' || port.size() == 1 ||
                              !std::all_of(port.begin() + 1, port.end(), ::isdigit))) {
            return std::nullopt;
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), ::isdigit)) {
            return std::nullopt;
        }
        host = host.substr(0, colon);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    if (scheme == "http" && !isLoopbackHost(host)) {
        return std::nullopt;
    }
    std::string base(url);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::string label;
    std::size_t start = 0;
    while (start <= host.size()) {
        const auto dot = std::min(host.find('.', start), host.size());
        if (dot > start) {
            label = host.substr(start, dot - start);
            break;
        }
        start = dot + 1;
    }
    return BackendConfig{
        .baseUrl = std::move(base),
        .host = std::string(host),
        .publishableKey = std::string(key),
        .sessionStorageKey = "sb-" + label + "-auth-token",
    };
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace quorvel
