#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quorvel::netlink {

/// A short-lived rtnetlink socket for one question to the kernel. Throws std::system_error
/// when the kernel refuses. One thread at a time.
class Socket {
  public:
    Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "netlink socket");
        }
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

    /// Sends one request, which starts with its nlmsghdr, to the kernel.
    void send(const void* request, std::uint32_t length, const char* what) const {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, request, length, 0, reinterpret_cast<const sockaddr*>(&kernel),
                     sizeof kernel) < 0) {
            throw std::system_error(errno, std::generic_category(), what);
        }
    }

  private:
    int fd_;
};

}  // namespace quorvel::netlink
