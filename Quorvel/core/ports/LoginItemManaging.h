#pragma once

namespace quorvel {

enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound };

class LoginItemManaging {
  public:
    virtual ~LoginItemManaging() = default;
    /// Registers or unregisters the app; failures are logged, never thrown.
    virtual void setEnabled(bool enabled) = 0;
    /// The registration as the system has it now.
    virtual LoginItemStatus status() = 0;
};

}  // namespace quorvel
