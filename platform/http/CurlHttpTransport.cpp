/*
 * Sends blocking HTTP requests through libcurl, from several threads at once if need be. Each send
 * borrows an easy handle from a pool, sets every option anew, runs the transfer and gives the
 * handle back reset. Connections, DNS answers and TLS sessions live in one share object, so a
 * request can use what another handle has opened. Callbacks gather body and headers into the
 * response, and one abort flag ends running transfers, refuses new ones and cuts retry pauses
 * short.
 */
#include "CurlHttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "CurlLibrary.h"
#include "cloud/BackendError.h"

namespace quorvel {

namespace {

/// At most this long to open a connection, whatever the request's own time-out.
constexpr long kConnectTimeoutMs = 10000;

/// Idle connections kept for reuse. curl's default of 5 closes warm connections as soon as
/// more workers than that talk to the backend at once.
constexpr long kMaxIdleConnections = 16;

/// The body read so far and how much of it may be read.
struct BodySink {
    std::string* body;
    std::size_t limit;
    bool overflowed = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t length = size * count;
    // The body never exceeds the limit, so the subtraction cannot wrap, while adding the two sizes
    // might. With a limit of 100 and 90 bytes read, a piece of 10 still fits and one of 11 ends
    // the transfer.
    if (length > sink->limit - sink->body->size()) {
        // Returning less than was handed in makes curl end the transfer at once.
        sink->overflowed = true;
        return 0;
    }
    sink->body->append(data, length);
    return length;
}

// curl calls this once per header line. Names are stored in lower case, and a header sent twice
// makes two entries. Lines without a colon, such as the blank one that ends the headers, are
// passed over.
size_t appendHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<HttpHeaders*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim reply): only the final reply's headers count.
        headers->clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return size * count;
    }
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
        value.remove_suffix(1);
    }
    headers->emplace_back(std::move(name), std::string(value));
    return size * count;
}

// Owns the list until the transfer is over, as curl keeps the pointer and does not copy the lines.
struct HeaderList {
    const CurlLibrary& curl;
    curl_slist* list = nullptr;
    ~HeaderList() { curl.slistFreeAll(list); }
    void add(const std::string& line) {
        // A failed append returns null and leaves the old list whole, so list still points to what
        // the destructor has to free.
        if (curl_slist* next = curl.slistAppend(list, line.c_str())) {
            list = next;
        } else {
            throw NetworkError(CURLE_OUT_OF_MEMORY, curl.easyStrerror(CURLE_OUT_OF_MEMORY));
        }
    }
};

}  // namespace

// Has one mutex for each kind of shared data, so a thread at the DNS cache does not hold up one at
// the connections. curl is given this object's address for its lock callbacks, so it must stay in
// place while the handle lives.
struct CurlHttpTransport::Share {
    const CurlLibrary& curl;
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    explicit Share(const CurlLibrary& library) : curl(library) {
        handle = curl.shareInit();
        curl.shareSetopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl.shareSetopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl.shareSetopt(handle, CURLSHOPT_USERDATA, this);
        curl.shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl.shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl.shareSetopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() { curl.shareCleanup(handle); }

    // Shared and exclusive access are treated alike: both take the mutex alone.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

CurlHttpTransport::CurlHttpTransport() = default;

CurlHttpTransport::~CurlHttpTransport() {
    if (share_) {
        // Handles go before the share: resetting one does not detach it, and curl refuses to clean
        // up a share still in use.
        for (CURL* handle : idle_) {
            share_->curl.easyCleanup(handle);
        }
    }
    idle_.clear();
    share_.reset();
}

// Loads curl and builds the share at the first request. The lock keeps two first requests from
// building one each.
CurlHttpTransport::Share& CurlHttpTransport::share() {
    std::lock_guard lock(poolMutex_);
    if (!share_) {
        share_ = std::make_unique<Share>(CurlLibrary::load());
    }
    return *share_;
}

// Takes the handle released last, or makes a new one outside the lock when none is idle. The pool
// thus grows to the largest number of requests that ran at once.
CURL* CurlHttpTransport::acquireHandle(const CurlLibrary& curl) {
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            CURL* handle = idle_.back();
            idle_.pop_back();
            return handle;
        }
    }
    CURL* handle = curl.easyInit();
    if (!handle) {
        throw NetworkError(CURLE_FAILED_INIT, curl.easyStrerror(CURLE_FAILED_INIT));
    }
    return handle;
}

void CurlHttpTransport::releaseHandle(const CurlLibrary& curl, CURL* handle) {
    // Clears the options that point into the finished request and its response before another
    // thread can pick the handle up.
    curl.easyReset(handle);
    std::lock_guard lock(poolMutex_);
    idle_.push_back(handle);
}

namespace {

// Any answer but 0 makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, the same code send
// throws when the flag is already set.
int abortWhenAsked(void* aborted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(aborted)->load() ? 1 : 0;
}

}  // namespace

HttpResponse CurlHttpTransport::send(const HttpRequest& request) {
    Share& shared = share();
    const CurlLibrary& curl = shared.curl;
    if (aborted_) {
        throw NetworkError(CURLE_ABORTED_BY_CALLBACK, curl.easyStrerror(CURLE_ABORTED_BY_CALLBACK));
    }
    CURL* handle = acquireHandle(curl);
    // Gives the handle back on every way out, including the throws below.
    struct Release {
        CurlHttpTransport* self;
        const CurlLibrary& curl;
        CURL* handle;
        ~Release() { self->releaseHandle(curl, handle); }
    } release{this, curl, handle};

    checkHeaders(request.headers);
    HttpResponse response;
    BodySink sink{.body = &response.body, .limit = request.maxReplyBytes};
    HeaderList headers{.curl = curl};
    for (const auto& [name, value] : request.headers) {
        headers.add(name + ": " + value);
    }
    // A body goes out at once; waiting for "100 Continue" only adds a round trip.
    headers.add("Expect:");

    curl.easySetopt(handle, CURLOPT_SHARE, shared.handle);
    curl.easySetopt(handle, CURLOPT_URL, request.url.c_str());
    curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would not be sound with several
    // threads.
    curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A redirect is returned to the caller as an ordinary reply.
    curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // A request allowed 3000 ms gets 3000 to connect; one allowed 60000 gets 10000.
    curl.easySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                    std::min(kConnectTimeoutMs, static_cast<long>(request.timeout.count())));
    // gzip shrinks a page of rows about tenfold for little work on either side; brotli at a
    // server's highest setting costs the server far more than the wire saves on a fast link.
    curl.easySetopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl.easySetopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl.easySetopt(handle, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
    curl.easySetopt(handle, CURLOPT_HTTPHEADER, headers.list);
    // Without this, curl would not call the progress function, and an abort could not reach a
    // running transfer.
    curl.easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl.easySetopt(handle, CURLOPT_XFERINFOFUNCTION, &abortWhenAsked);
    curl.easySetopt(handle, CURLOPT_XFERINFODATA, &aborted_);
    // curl hands over the body already unpacked, so the sink's limit counts unpacked bytes, unlike
    // the declared length checked below.
    curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, &appendBody);
    curl.easySetopt(handle, CURLOPT_WRITEDATA, &sink);
    // A declared length over the limit ends the transfer before any of the body is read.
    curl.easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                    static_cast<curl_off_t>(request.maxReplyBytes));
    curl.easySetopt(handle, CURLOPT_HEADERFUNCTION, &appendHeader);
    curl.easySetopt(handle, CURLOPT_HEADERDATA, &response.headers);

    if (request.method == "GET") {
        curl.easySetopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells curl that no body will follow; changing just the method's name would leave it
        // waiting for one.
        curl.easySetopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        curl.easySetopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The explicit size lets a body hold zero bytes. curl does not copy the data, so the
        // request must outlive the transfer.
        curl.easySetopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body->size()));
        curl.easySetopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // Sends a body of length 0, so the server is not left without a length.
        curl.easySetopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
        curl.easySetopt(handle, CURLOPT_POSTFIELDS, "");
    }

    const CURLcode result = curl.easyPerform(handle);
    // Looked at before the general check, because a body cut off by the sink comes back from curl
    // as a plain write error.
    if (sink.overflowed || result == CURLE_FILESIZE_EXCEEDED) {
        throw OversizedReplyError("reply body larger than " +
                                  std::to_string(request.maxReplyBytes) + " bytes");
    }
    if (result != CURLE_OK) {
        // curl's own text names the failure without the address or any data.
        throw NetworkError(result, curl.easyStrerror(result));
    }
    // curl writes a long here. Error statuses such as 404 or 500 are returned like any other; only
    // a failed transfer throws.
    long status = 0;
    curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

void CurlHttpTransport::abortAll() {
    {
        // Setting the flag under the mutex keeps a pausing thread from missing the wake-up between
        // its check and its sleep.
        std::lock_guard lock(pauseMutex_);
        aborted_ = true;
    }
    pauseEnded_.notify_all();
}

// True means the full delay passed and the caller may retry; false means an abort, which also ends
// the pause at once if it came earlier. Stray wake-ups do not shorten the wait.
bool CurlHttpTransport::pauseBeforeRetry(std::chrono::milliseconds delay) {
    std::unique_lock lock(pauseMutex_);
    pauseEnded_.wait_for(lock, delay, [this] { return aborted_.load(); });
    return !aborted_;
}

}  // namespace quorvel
