#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

/// Local stream sockets between processes of one user: sending checks the listener's user.
/// Thread contract: free functions on descriptors the caller owns; any thread.
namespace quorvel::unixsocket {

/// What one attempt to send bytes to a listening local socket came to.
enum class SendOutcome {
    /// A listener of this user took the connection and every byte was written.
    sent,
    /// There is no socket, or nobody listens on it (yet).
    notListening,
    /// The listener's queue of waiting connections is full.
    busy,
    /// The listener runs as another user: nothing was written.
    foreignPeer,
    /// The deadline passed before every byte was written.
    timedOut,
    /// Anything else; `error` holds the errno.
    failed,
};

struct SendResult {
    SendOutcome outcome = SendOutcome::failed;
    int error = 0;
    /// The listener's user, when the kernel told it.
    std::optional<uid_t> peerUid;
};

/// Connects to the stream socket at `path`, checks that its listener runs as this process's
/// user, writes `bytes` and closes. Thread contract: any thread; blocks until `deadline` at
/// most; never raises SIGPIPE.
SendResult send(const std::filesystem::path& path, std::string_view bytes,
                std::chrono::steady_clock::time_point deadline);

/// A non-blocking stream socket listening at `path` with room for `backlog` waiting
/// connections, readable and writable by the user only; a file already at `path` is replaced,
/// so the caller must hold the right to the name. -1 with errno set when it fails.
/// Thread contract: any thread; never blocks.
int listenAt(const std::filesystem::path& path, int backlog);

/// The user of the process at the other end of a connected local socket; none when the
/// kernel does not say. Thread contract: any thread; never blocks.
std::optional<uid_t> peerUid(int fd);

}  // namespace quorvel::unixsocket
