/*
 * Loads and saves the single tour status record by way of its DTO; a missing record comes back as
 * nullopt, not as a default status.
 */
#include "core/storage/ProductTourStatusRepository.h"

#include "core/storage/ProductTourStatusDTO.h"

namespace quorvel {

std::optional<ProductTourStatus> ProductTourStatusRepository::load() {
    auto dto = storage_->load<ProductTourStatusDTO>(kProductTourStatusKey);
    if (!dto) {
        return std::nullopt;
    }
    return dto->toDomain();
}

void ProductTourStatusRepository::save(const ProductTourStatus& status) {
    storage_->save(ProductTourStatusDTO::from(status), kProductTourStatusKey);
}

}  // namespace quorvel
