#pragma once

#include <string_view>

#include "core/model/Date.h"

namespace quorvel::test {

/// An instant from local wall-clock text "YYYY-MM-DD HH:MM:SS[.fff]" in an IANA zone.
Date at(std::string_view localText, std::string_view zone = "Europe/Berlin");

}  // namespace quorvel::test
