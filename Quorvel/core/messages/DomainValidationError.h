#pragma once

#include <exception>

namespace quorvel {

/// Project and workspace rule violations; the user sees the general validation text.
class DomainValidationError : public std::exception {
  public:
    enum class Case {
        emptyProjectName,
        projectNameTooLong,
        invalidColorHex,
        customerTooLong,
        notesTooLong,
        projectNotFound,
        projectArchived,
        workspaceNotFound,
        projectNotInActiveWorkspace,
    };

    explicit DomainValidationError(Case value) : value_(value) {}
    Case value() const { return value_; }
    /// The case name, which is what log lines show.
    const char* what() const noexcept override;

    friend bool operator==(const DomainValidationError& a, const DomainValidationError& b) {
        return a.value_ == b.value_;
    }

  private:
    Case value_;
};

}  // namespace quorvel
