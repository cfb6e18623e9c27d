/*
 * Sends bytes to a local stream socket and creates listening ones. Both paths turn a file path
 * into a socket address and hold a non-blocking descriptor in a ScopedFd, so early returns close
 * it. Sending connects, compares the listener's user with its own and only then writes, waiting in
 * `poll` when the socket takes no more. Listening clears the name, binds, narrows the mode and
 * listens, then passes the descriptor to the caller. No state is kept between calls.
 */
#include "platform/UnixSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel::unixsocket {

namespace {

using Clock = std::chrono::steady_clock;

/// Closes the descriptor when it goes out of scope, keeping errno as it was.
class ScopedFd {
  public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) {
            // `listenAt` returns -1 before this destructor runs, and its caller reads errno
            // afterwards, so `close` must not change it.
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating zero must fit too: with a `sun_path` of 108 bytes, 107 characters pass and
    // 108 are refused. An empty path gets the same errno.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

int millisecondsUntil(Clock::time_point deadline) {
    // Rounds up so that 0.3 ms left waits 1 ms instead of spinning on zero. A passed deadline
    // gives 0, and 90 seconds give 60,000, clamped before the cast so that a distant deadline
    // cannot overflow `int`.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

/// Waits for `events` on the descriptor until the deadline; false when it passed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        // An error or hang-up on the socket also counts as ready; the next `send` then reports it.
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A wait cut to 60 seconds can end before the deadline, so poll again for the rest.
        if (ready == 0 && Clock::now() < deadline) {
            continue;
        }
        return false;
    }
}

SendResult failure(SendOutcome outcome, int error = 0) {
    return SendResult{.outcome = outcome, .error = error, .peerUid = std::nullopt};
}

}  // namespace

std::optional<uid_t> peerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

SendResult send(const std::filesystem::path& path, std::string_view bytes,
                Clock::time_point deadline) {
    const auto address = addressOf(path);
    if (!address) {
        return failure(SendOutcome::failed, errno);
    }
    ScopedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return failure(SendOutcome::failed, errno);
    }
    // A local connect never waits for the peer: it is queued at once or refused.
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address),
                     sizeof(*address)) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == ENOENT || error == ECONNREFUSED) {
            return failure(SendOutcome::notListening, error);
        }
        if (error == EAGAIN) {
            return failure(SendOutcome::busy, error);
        }
        return failure(SendOutcome::failed, error);
    }
    // The listener's credentials are those it had when it began to listen.
    const auto peer = peerUid(socket.get());
    // Must come before the first write. Credentials the kernel does not give count as foreign,
    // with `peerUid` left empty.
    if (!peer || *peer != ::geteuid()) {
        return SendResult{.outcome = SendOutcome::foreignPeer, .error = 0, .peerUid = peer};
    }
    std::size_t written = 0;
    // The kernel may take only part: if 4 of 10 bytes go, the next call starts at offset 4 with 6
    // left. Empty `bytes` skips the loop and counts as sent.
    while (written < bytes.size()) {
        const ssize_t n =
            ::send(socket.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        const int error = errno;
        if (n < 0 && error == EINTR) {
            continue;
        }
        if (n < 0 && error == EAGAIN) {
            if (!waitFor(socket.get(), POLLOUT, deadline)) {
                return failure(SendOutcome::timedOut);
            }
            continue;
        }
        // A return of 0 sets no errno, so EPIPE stands in for it.
        return failure(SendOutcome::failed, n < 0 ? error : EPIPE);
    }
    return SendResult{.outcome = SendOutcome::sent, .error = 0, .peerUid = peer};
}

int listenAt(const std::filesystem::path& path, int backlog) {
    const auto address = addressOf(path);
    if (!address) {
        return -1;
    }
    ScopedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return -1;
    }
    // `bind` refuses a name that exists, even a socket file nobody listens on any more. A missing
    // file is fine.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return -1;
    }
    // The mode is set before `listen`, as connections are refused until then.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.get(), backlog) != 0) {
        return -1;
    }
    return socket.release();
}

}  // namespace quorvel::unixsocket
