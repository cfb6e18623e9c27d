#pragma once

#include <exception>
#include <string>

namespace quorvel {

// Thread contract: free functions without shared state; any thread.

/// The one text shown to the user for any failure.
std::string userMessage(const std::exception_ptr& error);
std::string userMessage(const std::exception& error);

/// The plain text form of an error for log lines: the case name of our own errors (with what
/// the file reported, for a store that could not read or write it), the system's description
/// otherwise.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace quorvel
