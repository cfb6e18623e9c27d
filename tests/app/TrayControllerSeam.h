#pragma once

#include "app/shell/TrayController.h"
#include "core/TestSeam.h"

namespace quorvel {

template <>
struct TestSeam<TrayController> {
    /// How often the icon was painted, for checking that unchanged labels are not. Main thread.
    static int paintCount(const TrayController& tray) { return tray.paintCount_; }
};

}  // namespace quorvel
