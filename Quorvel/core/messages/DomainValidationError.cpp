/*
 * Maps each project or workspace rule violation to its case name for log lines.
 */
#include "core/messages/DomainValidationError.h"

namespace quorvel {

// Hands out string literals, so nothing is allocated and the pointer outlives the error object.
const char* DomainValidationError::what() const noexcept {
    switch (value_) {
        case Case::emptyProjectName:
            return "emptyProjectName";
        case Case::projectNameTooLong:
            return "projectNameTooLong";
        case Case::invalidColorHex:
            return "invalidColorHex";
        case Case::customerTooLong:
            return "customerTooLong";
        case Case::notesTooLong:
            return "notesTooLong";
        case Case::projectNotFound:
            return "projectNotFound";
        case Case::projectArchived:
            return "projectArchived";
        case Case::workspaceNotFound:
            return "workspaceNotFound";
        case Case::projectNotInActiveWorkspace:
            return "projectNotInActiveWorkspace";
    }
    // Each enumerator returns above, so this is reached just for a value outside the enum.
    return "unknown";
}

}  // namespace quorvel
