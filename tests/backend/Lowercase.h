#pragma once

// ASCII lower-casing for the keys the backend compares without case (user ids, names): any thread.

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvel::testbackend {

inline std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace quorvel::testbackend
