// The local test backend: serves the auth, REST and functions APIs the app uses, over a real
// PostgreSQL cluster, plus the /__test control API. Started by start.sh for a test run.
//
//   orbenu_test_backend --conninfo <libpq conninfo> --port-file <path>
//   environment: ORBENU_TEST_BACKEND_JWT_SECRET, ORBENU_TEST_BACKEND_PUBLISHABLE_KEY

#include "Backend.h"

#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

std::string argument(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return {};
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    const auto conninfo = argument(argc, argv, "--conninfo");
    const auto portFile = argument(argc, argv, "--port-file");
    const auto secret = environment("ORBENU_TEST_BACKEND_JWT_SECRET");
    const auto key = environment("ORBENU_TEST_BACKEND_PUBLISHABLE_KEY");
    if (conninfo.empty() || portFile.empty() || secret.empty() || key.empty()) {
        std::cerr << "usage: orbenu_test_backend --conninfo <conninfo> --port-file <path>\n"
                     "with ORBENU_TEST_BACKEND_JWT_SECRET and ORBENU_TEST_BACKEND_PUBLISHABLE_KEY "
                     "set\n";
        return 2;
    }

    // Signals are taken by one thread with sigwait; a dropped connection must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    // Replies go out as a header write and a body write. With Nagle's algorithm on, the body
    // waits for the client's delayed ACK of the headers (40 ms on Linux) on every reused
    // connection, a stall the real servers (which set TCP_NODELAY) do not have. Set on the
    // listening socket, accepted connections inherit it.
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "cannot bind to 127.0.0.1\n";
        return 1;
    }
    quorvel::testbackend::Backend backend(conninfo, secret, key,
                                          "http://127.0.0.1:" + std::to_string(port));
    // Many test processes keep idle keep-alive connections, each holding a server thread.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(64 * 1024 * 1024);
    const auto handler = [&backend](const httplib::Request& req, httplib::Response& res) {
        backend.handle(req, res);
    };
    for (const auto* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        const std::string pattern = ".*";
        if (std::strcmp(method, "GET") == 0) {
            server.Get(pattern, handler);
        } else if (std::strcmp(method, "POST") == 0) {
            server.Post(pattern, handler);
        } else if (std::strcmp(method, "PUT") == 0) {
            server.Put(pattern, handler);
        } else if (std::strcmp(method, "PATCH") == 0) {
            server.Patch(pattern, handler);
        } else {
            server.Delete(pattern, handler);
        }
    }
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                    std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "request failed: " << what << "\n";
        res.status = 500;
        res.set_content(R"({"message":"internal error of the test backend"})", "application/json");
    });

    // Nothing here outlives the process (the cluster keeps no state worth a clean stop), so a
    // stop signal ends it at once instead of waiting for idle keep-alive connections.
    std::thread signalWaiter([&stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::_Exit(0);
    });
    signalWaiter.detach();

    {
        const std::filesystem::path target(portFile);
        const auto temporary = target.string() + ".tmp";
        std::ofstream(temporary) << port << "\n";
        std::filesystem::rename(temporary, target);
    }
    return server.listen_after_bind() ? 0 : 1;
}
