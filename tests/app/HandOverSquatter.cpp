// Plays another local user who took the app's shared runtime folder first: it makes the folder
// with a lock file and a socket anyone may connect to, says "ready" on stdout, and then keeps
// every byte that arrives at the socket in a file. Runs as that other user until it is killed.
//
//   handover_squatter <folder> <record-file>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: handover_squatter <folder> <record-file>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror("mkdir");
        return 1;
    }
    const std::string pid = std::to_string(::getpid()) + "\norbenu\n";
    const int lock = ::open((folder + "/orbenu.lock").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Held, as a live app holds its lock.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
        ::write(lock, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        std::perror("lock");
        return 1;
    }
    const std::string path = folder + "/orbenu.socket";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), 0777) != 0 || ::listen(listening, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        const int connection = ::accept(listening, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        const int record = ::open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0666);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(connection, buffer, sizeof(buffer))) > 0) {
            if (record >= 0 && ::write(record, buffer, static_cast<std::size_t>(n)) != n) {
                std::perror("record");
            }
        }
        if (record >= 0) {
            ::close(record);
        }
        ::close(connection);
    }
}
