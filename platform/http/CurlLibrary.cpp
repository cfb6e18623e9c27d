#include "CurlLibrary.h"

#include <dlfcn.h>

#include <string>

#include "cloud/BackendError.h"

namespace quorvel {

namespace {

/// libssh2's flag for a start without its crypto library.
constexpr int kSsh2InitNoCrypto = 0x0001;

[[noreturn]] void failToLoad(const std::string& what) {
    const char* reason = dlerror();
    throw NetworkError(CURLE_FAILED_INIT,
                       "cannot load libcurl: " + what +
                           (reason != nullptr ? std::string(": ") + reason : std::string()));
}

template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    void* address = dlsym(library, name);
    if (address == nullptr) {
        failToLoad(name);
    }
    function = reinterpret_cast<Function>(address);
}

CurlLibrary open() {
    // The library stays loaded for the life of the process: curl keeps global state that its
    // own cleanup would have to end first, and nothing gains from unmapping it.
    void* library = dlopen(ORBENU_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        failToLoad(ORBENU_CURL_SONAME);
    }
    CurlLibrary curl{};
    resolve(library, "curl_easy_init", curl.easyInit);
    resolve(library, "curl_easy_setopt", curl.easySetopt);
    resolve(library, "curl_easy_perform", curl.easyPerform);
    resolve(library, "curl_easy_getinfo", curl.easyGetinfo);
    resolve(library, "curl_easy_reset", curl.easyReset);
    resolve(library, "curl_easy_cleanup", curl.easyCleanup);
    resolve(library, "curl_easy_strerror", curl.easyStrerror);
    resolve(library, "curl_share_init", curl.shareInit);
    resolve(library, "curl_share_setopt", curl.shareSetopt);
    resolve(library, "curl_share_cleanup", curl.shareCleanup);
    resolve(library, "curl_slist_append", curl.slistAppend);
    resolve(library, "curl_slist_free_all", curl.slistFreeAll);
    decltype(&curl_global_init) globalInit = nullptr;
    resolve(library, "curl_global_init", globalInit);

    // curl's start also starts libssh2, where curl has it, and libssh2 starts OpenSSL for
    // SSH's ciphers: 1.5 MiB of pages that stay resident for protocols every handle here
    // refuses (only http and https are allowed). libssh2 counts its starts and sets up its
    // crypto library only on the first, so taking that first one without it keeps OpenSSL
    // unstarted; HTTPS goes through curl's own TLS library either way. The lookup through
    // curl's handle also searches the libraries curl brought with it.
    using Ssh2Init = int (*)(int);
    if (auto* ssh2Init = reinterpret_cast<Ssh2Init>(dlsym(library, "libssh2_init"))) {
        ssh2Init(kSsh2InitNoCrypto);
    }
    if (const CURLcode started = globalInit(CURL_GLOBAL_DEFAULT); started != CURLE_OK) {
        throw NetworkError(started,
                           std::string("cannot start libcurl: ") + curl.easyStrerror(started));
    }
    return curl;
}

}  // namespace

const CurlLibrary& CurlLibrary::load() {
    // A throw leaves the static uninitialised, so the next call tries again.
    static const CurlLibrary library = open();
    return library;
}

}  // namespace quorvel
