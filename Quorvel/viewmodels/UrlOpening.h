#pragma once

#include <QUrl>

namespace quorvel {

/// Hands an address to the desktop, which opens it in the user's default browser.
///
/// Thread contract: main thread only; may block briefly while the desktop starts its opener;
/// publishes nothing.
class UrlOpening {
  public:
    virtual ~UrlOpening() = default;
    /// False when the desktop has no opener for the address or could not start it.
    virtual bool openUrl(const QUrl& url) = 0;
};

}  // namespace quorvel
