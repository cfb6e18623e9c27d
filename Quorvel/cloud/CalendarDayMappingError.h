#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

/// A backend day text that names no calendar day. It has no message of its own, so users see
/// the general failure text. Plain value; any thread.
class CalendarDayMappingError : public std::runtime_error {
  public:
    enum class Case { invalidDate };

    static CalendarDayMappingError invalidDate(std::string text) {
        return CalendarDayMappingError(std::move(text));
    }

    Case value() const { return Case::invalidDate; }
    const std::string& text() const { return text_; }

  private:
    explicit CalendarDayMappingError(std::string text)
        : std::runtime_error("invalidDate(\"" + text + "\")"), text_(std::move(text)) {}

    std::string text_;
};

}  // namespace quorvel
