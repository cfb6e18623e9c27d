#pragma once

#include <exception>
#include <string>

namespace quorvel {

/// An error that carries its own user-facing text (the sign-in service's errors).
class LocalizedError : public std::exception {
  public:
    virtual std::string localizedDescription() const = 0;
};

}  // namespace quorvel
