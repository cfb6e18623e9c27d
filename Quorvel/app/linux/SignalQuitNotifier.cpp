#include "app/linux/SignalQuitNotifier.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quorvel {

namespace {

int signalFds[2] = {-1, -1};

// SIGHUP too: a closed terminal or an ended login session sends it, and the default action
// would end the process with the entry still open.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(signalFds[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

bool SignalQuitNotifier::catchQuitSignals() {
    if (signalFds[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0) {
        signalFds[0] = signalFds[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    return true;
}

SignalQuitNotifier::SignalQuitNotifier(QObject* parent) : QObject(parent) {
    if (!catchQuitSignals()) {
        return;
    }
    // A signal caught before this notifier existed waits in the socket and is read at once.
    notifier_ = std::make_unique<QSocketNotifier>(signalFds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalQuitNotifier::drain);
}

SignalQuitNotifier::~SignalQuitNotifier() {
    if (!notifier_) {
        return;
    }
    // From here on nobody would read a caught signal: let it act as it normally does.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kQuitSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void SignalQuitNotifier::drain() {
    unsigned char byte = 0;
    while (::read(signalFds[1], &byte, 1) == 1) {
        emit quitRequested(byte);
    }
}

}  // namespace quorvel
