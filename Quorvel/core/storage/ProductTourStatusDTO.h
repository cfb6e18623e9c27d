#pragma once

#include <cstdint>
#include <optional>

#include "core/model/ProductTourStatus.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

/// The stored form of ProductTourStatus: "completed" and "version" required, "completedAt"
/// left out when absent.
struct ProductTourStatusDTO {
    bool completed = false;
    std::int64_t version = 0;
    std::optional<Date> completedAt;

    static ProductTourStatusDTO from(const ProductTourStatus& status) {
        return {status.completed, status.version, status.completedAt};
    }
    ProductTourStatus toDomain() const { return {completed, version, completedAt}; }

    friend bool operator==(const ProductTourStatusDTO&, const ProductTourStatusDTO&) = default;
};

json::Json encodeRecord(const ProductTourStatusDTO& dto);
// The unnamed tag picks the overload by type, since overloads cannot differ in return type alone.
ProductTourStatusDTO decodeRecord(const json::Json& object,
                                  std::type_identity<ProductTourStatusDTO>);

}  // namespace quorvel
