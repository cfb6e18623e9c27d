/*
 * Declares the two storage keys and the repository that keeps projects and recently used ids in a
 * shared key-value store.
 */
#pragma once

#include <memory>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/ProjectRepositoryProtocol.h"

namespace quorvel {

inline constexpr std::string_view kProjectsKey = "com.quorvel.projects";
inline constexpr std::string_view kRecentProjectIdsKey = "com.quorvel.recentProjectIds";

/// The project list and the recently used ids. No cache: each call reads the records afresh.
class ProjectRepository final : public ProjectRepositoryProtocol {
  public:
    // Built-in ids take up places too, since they are filtered out only on reading: with eight ids
    // held, two of them built-in, recentProjectIds gives at most six.
    static constexpr std::size_t kMaxRecentProjectIds = 8;

    explicit ProjectRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    std::vector<Project> fetchAll() override;
    void save(const Project& project) override;
    void markRecentlyUsed(const Uuid& id) override;
    std::vector<Uuid> recentProjectIds(std::size_t limit) override;
    void clear() override;

  private:
    void write(const std::vector<Project>& projects);
    std::vector<Uuid> loadRecentIds();

    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
