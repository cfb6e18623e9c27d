#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Date.h"
#include "core/model/Uuid.h"
#include "core/model/Workspace.h"

namespace quorvel {

struct Project {
    Uuid id;
    /// Stored trimmed.
    std::string name;
    /// Six hexadecimal digits without "#".
    std::string colorHex;
    /// True exactly for the two built-in projects.
    bool isDefault = false;
    bool isArchived = false;
    std::string customer;
    std::string notes;
    Date updatedAt;
    Uuid workspaceId;

    static inline const Uuid workTimeProjectId =
        Uuid::fromLiteral("00000000-0000-0000-0000-000000000001");
    static inline const Uuid pauseProjectId =
        Uuid::fromLiteral("00000000-0000-0000-0000-000000000002");

    /// The built-ins, made afresh on each use with their names in the app's language.
    static Project workTimeProject();
    static Project pauseProject();

    struct ValidatedFields {
        std::string name;
        std::string customer;
        std::string notes;
        friend bool operator==(const ValidatedFields&, const ValidatedFields&) = default;
    };
    /// Checks the form's texts in order and returns them trimmed; throws DomainValidationError.
    /// The colour is checked exactly as passed and not returned.
    static ValidatedFields validatedFields(std::string_view name, std::string_view colorHex,
                                           std::string_view customer, std::string_view notes);
    /// Whether a project of the list, other than `excludingId`, has this name: the same text
    /// once both are composed (NFC); letter case, spaces and look-alikes still differ.
    static bool hasDuplicateName(std::string_view name, const std::optional<Uuid>& excludingId,
                                 const std::vector<Project>& projects);

    friend bool operator==(const Project&, const Project&) = default;
};

}  // namespace quorvel
