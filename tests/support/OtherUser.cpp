#include "support/OtherUser.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::test {

bool canActAsOtherUser() {
    return ::geteuid() == 0;
}

pid_t startAsOtherUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Raw system calls: the C library's wrappers would try to reach threads that only the
        // parent has.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, kOtherGid, kOtherGid, kOtherGid) != 0 ||
            ::syscall(SYS_setresuid, kOtherUid, kOtherUid, kOtherUid) != 0) {
            ::_exit(126);
        }
        ::_exit(body());
    }
    return child;
}

int waitForChild(pid_t child) {
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel::test
