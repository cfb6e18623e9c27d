#pragma once

#include <cstdint>
#include <optional>

#include "core/model/Date.h"

namespace quorvel {

/// Whether the product tour was completed, for which tour version, and when.
struct ProductTourStatus {
    bool completed = false;
    std::int64_t version = 0;
    std::optional<Date> completedAt;

    friend bool operator==(const ProductTourStatus&, const ProductTourStatus&) = default;
};

}  // namespace quorvel
