/*
 * Stores the project list and the recently used ids as two separate records. Reading the list also
 * repairs it: the two built-in projects are put back or refreshed, and the list is written only if
 * that changed something. Saving goes through the same read. Methods that change a record hold the
 * record lock from the read to the write.
 */
#include "core/storage/ProjectRepository.h"

#include <algorithm>

#include "core/storage/ProjectDTO.h"

namespace quorvel {

namespace {

/// Puts the built-in's current name and colour on the first project with its id, or appends
/// the built-in. Everything else the user or a sync set (archived, workspace, ...) stays.
bool repair(std::vector<Project>& projects, const Project& builtIn) {
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == builtIn.id; });
    if (it == projects.end()) {
        projects.push_back(builtIn);
        return true;
    }
    // Reporting no change here spares fetchAll a write on each read.
    if (it->name == builtIn.name && it->colorHex == builtIn.colorHex) {
        return false;
    }
    it->name = builtIn.name;
    it->colorHex = builtIn.colorHex;
    return true;
}

bool isBuiltInId(const Uuid& id) {
    return id == Project::workTimeProjectId || id == Project::pauseProjectId;
}

}  // namespace

std::vector<Project> ProjectRepository::fetchAll() {
    // Held across the repair's write-back, so a concurrent writer's change is not lost.
    auto lock = storage_->lockRecords();
    std::vector<Project> projects;
    if (auto dtos = storage_->load<std::vector<ProjectDTO>>(kProjectsKey)) {
        // Room for both built-ins, should repair have to append them.
        projects.reserve(dtos->size() + 2);
        for (const auto& dto : *dtos) {
            projects.push_back(dto.toDomain());
        }
    }
    // Both repairs run before the test; called inside the || the second would be skipped whenever
    // the first changed something.
    const bool workTimeChanged = repair(projects, Project::workTimeProject());
    const bool pauseChanged = repair(projects, Project::pauseProject());
    if (workTimeChanged || pauseChanged) {
        write(projects);
    }
    return projects;
}

void ProjectRepository::save(const Project& project) {
    auto lock = storage_->lockRecords();
    // fetchAll takes the record lock again while it is held here, so lockRecords must allow nested
    // locking by one thread.
    auto projects = fetchAll();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == project.id; });
    if (it != projects.end()) {
        *it = project;
    } else {
        projects.push_back(project);
    }
    write(projects);
}

void ProjectRepository::markRecentlyUsed(const Uuid& id) {
    auto lock = storage_->lockRecords();
    auto ids = loadRecentIds();
    // Erasing first keeps the id single and moves it to the front: marking 3 in the list 1, 2, 3
    // gives 3, 1, 2.
    std::erase(ids, id);
    ids.insert(ids.begin(), id);
    if (ids.size() > kMaxRecentProjectIds) {
        ids.resize(kMaxRecentProjectIds);
    }
    storage_->save(ids, kRecentProjectIdsKey);
}

std::vector<Uuid> ProjectRepository::recentProjectIds(std::size_t limit) {
    std::vector<Uuid> result;
    for (const auto& id : loadRecentIds()) {
        // Tested before adding, so a limit of 0 gives an empty list; skipped built-ins do not
        // count towards it.
        if (result.size() >= limit) {
            break;
        }
        if (!isBuiltInId(id)) {
            result.push_back(id);
        }
    }
    return result;
}

void ProjectRepository::clear() {
    auto lock = storage_->lockRecords();
    storage_->remove(kProjectsKey);
    storage_->remove(kRecentProjectIdsKey);
}

void ProjectRepository::write(const std::vector<Project>& projects) {
    std::vector<ProjectDTO> dtos;
    dtos.reserve(projects.size());
    for (const auto& project : projects) {
        dtos.push_back(ProjectDTO::from(project));
    }
    storage_->save(dtos, kProjectsKey);
}

std::vector<Uuid> ProjectRepository::loadRecentIds() {
    return storage_->load<std::vector<Uuid>>(kRecentProjectIdsKey).value_or(std::vector<Uuid>{});
}

}  // namespace quorvel
