#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace quorvel {

/// Failures of the local store. The underlying coder error is not kept; a store that failed
/// to read or write its file says which file and why in `detail`, for the journal.
/// Thread contract: a plain value; copies may go to any thread.
class StorageError : public std::exception {
  public:
    enum class Case { notFound, decodingFailed, encodingFailed };

    explicit StorageError(Case value, std::string detail = {})
        : value_(value),
          detail_(detail.empty() ? nullptr
                                 : std::make_shared<const std::string>(std::move(detail))) {}
    static StorageError notFound() { return StorageError{Case::notFound}; }
    static StorageError decodingFailed(std::string detail = {}) {
        return StorageError{Case::decodingFailed, std::move(detail)};
    }
    static StorageError encodingFailed(std::string detail = {}) {
        return StorageError{Case::encodingFailed, std::move(detail)};
    }

    Case value() const { return value_; }
    /// The case name, which is what log lines show.
    const char* what() const noexcept override {
        switch (value_) {
            case Case::notFound:
                return "notFound";
            case Case::decodingFailed:
                return "decodingFailed";
            case Case::encodingFailed:
                return "encodingFailed";
        }
        return "unknown";
    }
    /// What the file reported, such as "cannot write /…/defaults.sqlite3: database or disk is
    /// full"; empty when there is nothing beyond the case.
    std::string detail() const { return detail_ ? *detail_ : std::string(); }
    /// The case name followed by the detail in parentheses, when there is one.
    std::string description() const {
        return detail_ ? std::string(what()) + " (" + *detail_ + ")" : std::string(what());
    }

    /// Errors of the same case are equal, whatever their detail.
    friend bool operator==(const StorageError& a, const StorageError& b) {
        return a.value_ == b.value_;
    }

  private:
    Case value_;
    // Shared, so that copying the error (as throwing does) cannot throw.
    std::shared_ptr<const std::string> detail_;
};

}  // namespace quorvel
