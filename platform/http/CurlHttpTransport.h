#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/HttpTransport.h"

typedef void CURL;
struct Curl_share;

namespace quorvel {
struct CurlLibrary;
}

namespace quorvel {

/// HttpTransport over libcurl, which is loaded when the first request goes out. Connections, DNS
/// answers and TLS sessions live in one share, so every request reuses a warm connection
/// whichever thread sends it; easy handles are pooled.
/// `send` is safe from any number of threads at once and blocks until the reply or the
/// request's time-out. Only http and https; redirects are not followed. Reading a body stops at
/// the request's limit.
class CurlHttpTransport final : public HttpTransport {
  public:
    CurlHttpTransport();
    ~CurlHttpTransport() override;
    CurlHttpTransport(const CurlHttpTransport&) = delete;
    CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

    HttpResponse send(const HttpRequest& request) override;
    void abortAll() override;
    bool pauseBeforeRetry(std::chrono::milliseconds delay) override;

  private:
    struct Share;
    /// Loads libcurl on the first request.
    Share& share();
    CURL* acquireHandle(const CurlLibrary& curl);
    void releaseHandle(const CurlLibrary& curl, CURL* handle);

    std::unique_ptr<Share> share_;
    std::mutex poolMutex_;
    std::vector<CURL*> idle_;
    /// Read by curl's progress callback about every second and on every transfer step.
    std::atomic<bool> aborted_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseEnded_;
};

}  // namespace quorvel
