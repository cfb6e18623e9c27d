/*
 * Hands the URL to Qt and returns Qt's own result.
 */
#include "app/linux/DesktopUrlOpener.h"

#include <QDesktopServices>

namespace quorvel {

bool DesktopUrlOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace quorvel
