/*
 * Declares the storage key of the app settings and the repository that reads and writes them
 * through a shared key-value store.
 */
#pragma once

#include <memory>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/SettingsRepositoryProtocol.h"

namespace quorvel {

// Existing settings are found only under this exact text.
inline constexpr std::string_view kAppSettingsKey = "com.quorvel.appSettings";

class SettingsRepository final : public SettingsRepositoryProtocol {
  public:
    explicit SettingsRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    std::optional<AppSettingsDTO> load() override;
    void save(const AppSettingsDTO& settings) override;

  private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
