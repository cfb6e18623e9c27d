#pragma once

#include <curl/curl.h>

namespace quorvel {

/// The libcurl functions the transport calls, looked up in libcurl when the first request goes
/// out rather than linked. libcurl brings its TLS, SSH, LDAP, Kerberos and IDN libraries with it
/// (about 4.5 MiB of resident pages once loaded); a process that never talks to the backend,
/// such as a signed-out app, then never maps them.
/// `load` is safe from any thread; the table it returns never changes.
struct CurlLibrary {
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_reset) easyReset;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_strerror) easyStrerror;
    decltype(&curl_share_init) shareInit;
    decltype(&curl_share_setopt) shareSetopt;
    decltype(&curl_share_cleanup) shareCleanup;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;

    /// Loads libcurl and starts it, on the first call. Throws NetworkError when libcurl or one
    /// of its functions cannot be found; a later call tries again.
    static const CurlLibrary& load();
};

}  // namespace quorvel
