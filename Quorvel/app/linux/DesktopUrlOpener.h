#pragma once

#include "viewmodels/UrlOpening.h"

namespace quorvel {

/// Opens addresses through the desktop's own opener (the portal or xdg-open).
///
/// Thread contract: main thread only; blocks only while the opener process is started;
/// publishes nothing.
class DesktopUrlOpener final : public UrlOpening {
  public:
    bool openUrl(const QUrl& url) override;
};

}  // namespace quorvel
