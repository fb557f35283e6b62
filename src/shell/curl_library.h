// libcurl, loaded on the first HTTP request.
//
// It is not linked into the runner: libcurl brings some two dozen libraries
// of its own (TLS, Kerberos, LDAP, SSH, ...) whose loading and relocation
// every start-up would pay for a game that may never make a request. The
// first request opens it by its soname and resolves the functions the HTTP
// client calls into one table (library_set.h: tried once, kept for the
// process).
//
// Threads: CurlLibrary_Get may be called from any thread.
#pragma once

#include <string>

#include <curl/curl.h>

// Every function the HTTP client calls, without its "curl_" prefix (the
// member names then never meet the macros curl.h defines over some of them).
#define WF_CURL_FUNCTIONS(X) \
    X(global_init)           \
    X(easy_init)             \
    X(easy_cleanup)          \
    X(easy_setopt)           \
    X(easy_getinfo)          \
    X(easy_strerror)         \
    X(multi_init)            \
    X(multi_cleanup)         \
    X(multi_add_handle)      \
    X(multi_remove_handle)   \
    X(multi_perform)         \
    X(multi_poll)            \
    X(multi_wakeup)          \
    X(multi_info_read)       \
    X(slist_append)          \
    X(slist_free_all)

struct CurlLibrary {
#define WF_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    WF_CURL_FUNCTIONS(WF_CURL_MEMBER)
#undef WF_CURL_MEMBER
};

// The table, loading the library on the first call; null with the reason
// when it or one of its functions could not be found.
const CurlLibrary* CurlLibrary_Get(std::string* error);

// Loads the library of the given name and fills `out`; false with the reason
// naming the library or the function that failed (the library is closed again).
bool CurlLibrary_Load(const char* name, CurlLibrary* out, std::string* error);
