/*
 * Declares the storage key of the tour status and the repository that reads and writes it through
 * a shared key-value store.
 */
#pragma once

#include <memory>
#include <string_view>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/ProductTourStatusRepositoryProtocol.h"

namespace quorvel {

// Changing this text would leave records already stored under it unread.
inline constexpr std::string_view kProductTourStatusKey = "com.quorvel.productTourStatus";

/// Nothing removes the record: it outlives sign-out and the local wipe.
class ProductTourStatusRepository final : public ProductTourStatusRepositoryProtocol {
  public:
    explicit ProductTourStatusRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    std::optional<ProductTourStatus> load() override;
    void save(const ProductTourStatus& status) override;

  private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
