// The floor's tick (FloorTick.h) in the smallest Qt program the app could be: a QApplication on
// the display it is given and a 2-second coarse QTimer, as the app's tick timer is, and nothing
// else. What this costs beyond the floor program is what Qt's event loop costs at rest.
// SIGTERM or SIGINT end it.
//
//   orbenu_idle_qt_floor STORE KEY [KEY...]
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "FloorTick.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orbenu_idle_qt_floor STORE KEY [KEY...]\n");
        return 64;
    }
    quorvel::bench::FloorTick tick(argv[1], {argv + 2, argv + argc});
    if (!tick.ready()) {
        return 1;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // SIGTERM and SIGINT reach the loop through a self-pipe.
    static int stopPipe[2] = {-1, -1};
    if (pipe(stopPipe) != 0) {
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 0;
        [[maybe_unused]] const auto written = write(stopPipe[1], &byte, 1);
    };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QApplication::quit);

    QTimer timer;
    timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (!tick.run()) {
            QApplication::exit(1);
        }
    });
    timer.start(2000);
    return QApplication::exec();
}
