#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

#include "support/TestConditions.h"

namespace quorvel::test {

/// Spins the event loop until `done` holds or five seconds, scaled to the build and the load,
/// pass. Main thread.
inline bool processEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    const int limitMs = scaledMs(5000);
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace quorvel::test
