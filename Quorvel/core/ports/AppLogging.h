#pragma once

#include <string>

namespace quorvel {

class AppLogging {
  public:
    virtual ~AppLogging() = default;
    /// Writes the message as one error record. Never fails.
    virtual void error(const std::string& message) = 0;
    /// Writes the message as one informational record. Never fails.
    virtual void info(const std::string& message) = 0;
};

}  // namespace quorvel
