#pragma once

#include <optional>

#include "core/storage/AppSettingsDTO.h"

namespace quorvel {

class SettingsRepositoryProtocol {
  public:
    virtual ~SettingsRepositoryProtocol() = default;
    /// The stored record, or none; throws StorageError::decodingFailed on undecodable data.
    virtual std::optional<AppSettingsDTO> load() = 0;
    /// Throws StorageError::encodingFailed.
    virtual void save(const AppSettingsDTO& settings) = 0;
};

}  // namespace quorvel
