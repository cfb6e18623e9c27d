/*
 * Abstracts the current time, so that callers can run on another clock.
 */
#pragma once

#include "core/model/Date.h"

namespace quorvel {

class ClockProviding {
  public:
    virtual ~ClockProviding() = default;
    virtual Date now() = 0;
};

}  // namespace quorvel
