#pragma once

#include "cloud/BackendConfig.h"
#include "cloud/HttpTransport.h"

namespace quorvel {

/// The headers every request to the backend starts with: the client's name, the publishable key
/// as bearer and as "Apikey". Pure; any thread.
inline HttpHeaders clientHeaders(const BackendConfig& config) {
    return {
        {"X-Client-Info", "orbenu-cpp/0.1"},
        {"Authorization", "Bearer " + config.publishableKey},
        {"Apikey", config.publishableKey},
    };
}

}  // namespace quorvel
