/*
 * Supplies the parts of the transport that do not depend on how requests are sent: looking up,
 * setting and checking headers, and the default pause between tries. Header names are compared
 * without regard to case throughout. Nothing here opens a connection.
 */
#include "cloud/HttpTransport.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "cloud/BackendError.h"

namespace quorvel {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The pointer leads into `headers`, so it holds only as long as the response lives and its headers
// stay unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// This default sleeps the full delay and cannot be woken early; a transport that supports abortAll
// has to override it to return false.
bool HttpTransport::pauseBeforeRetry(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    return true;
}

void checkHeaders(const HttpHeaders& headers) {
    // The forbidden set is a string_view because it contains NUL: as a plain C string it would end
    // there and lose the characters after it.
    auto breaks = [](std::string_view text, std::string_view forbidden) {
        return text.find_first_of(forbidden) != std::string_view::npos;
    };
    using namespace std::string_view_literals;
    for (const auto& [name, value] : headers) {
        // The texts never say which header or what it held: values are tokens and keys.
        if (name.empty() || breaks(name, "\r\n\0: \t"sv)) {
            throw UnsafeRequestError("a header name is not a single token");
        }
        if (breaks(value, "\r\n\0"sv)) {
            throw UnsafeRequestError("a header value carries a line break or NUL");
        }
    }
}

// A replaced entry keeps its position and the spelling of its name. Only the first match is
// changed; without one the header goes to the end.
void setHeader(HttpHeaders& headers, std::string_view name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (equalsIgnoringCase(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace quorvel
