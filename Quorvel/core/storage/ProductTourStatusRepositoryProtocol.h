#pragma once

#include <optional>

#include "core/model/ProductTourStatus.h"

namespace quorvel {

class ProductTourStatusRepositoryProtocol {
  public:
    virtual ~ProductTourStatusRepositoryProtocol() = default;
    /// The stored status, or none when nothing is stored; throws decodingFailed.
    virtual std::optional<ProductTourStatus> load() = 0;
    /// Replaces the stored status; throws encodingFailed.
    virtual void save(const ProductTourStatus& status) = 0;
};

}  // namespace quorvel
