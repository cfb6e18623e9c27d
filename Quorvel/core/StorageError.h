#pragma once

#include <exception>

namespace quorvel {

/// Failures of the local store. The underlying coder error is not kept.
class StorageError : public std::exception {
  public:
    enum class Case { notFound, decodingFailed, encodingFailed };

    explicit StorageError(Case value) : value_(value) {}
    static StorageError notFound() { return StorageError{Case::notFound}; }
    static StorageError decodingFailed() { return StorageError{Case::decodingFailed}; }
    static StorageError encodingFailed() { return StorageError{Case::encodingFailed}; }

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

    friend bool operator==(const StorageError& a, const StorageError& b) {
        return a.value_ == b.value_;
    }

  private:
    Case value_;
};

}  // namespace quorvel
