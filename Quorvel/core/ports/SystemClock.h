#pragma once

#include "core/ports/ClockProviding.h"

namespace quorvel {

/// Wall-clock time in whole milliseconds, so that a record and its backend copy (ISO text with
/// milliseconds) compare equal after a round trip.
class SystemClock final : public ClockProviding {
  public:
    Date now() override;
};

}  // namespace quorvel
