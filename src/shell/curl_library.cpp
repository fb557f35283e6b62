/*
 * Opens libcurl at run time, resolves its functions into a table by pasting each listed name after
 * "curl_", and starts the library before the table is handed out. Any failure ends with a reason
 * and no usable table.
 */
#include "shell/curl_library.h"

#include "shell/library_set.h"

// The soname of libcurl's stable interface (version 4 since 2006).
constexpr const char* kCurlSoname = "libcurl.so.4";

bool CurlLibrary_Load(const char* name, CurlLibrary* out, std::string* error) {
    void* handle = nullptr;
    // Captures the handle by reference, so it closes what has been opened by the time of the
    // failure. Clearing the table matters because functions resolved earlier would point into the
    // closed library.
    auto fail = [&](const std::string& reason) {
        LibrarySet_Close(&handle, 1);
        *out = CurlLibrary{};
        *error = "cannot load the HTTP library: " + reason;
        return false;
    };
    std::string why;
    if (!LibrarySet_Open(&name, 1, &handle, &why)) return fail(why);
#define WF_CURL_RESOLVE(function)                                                                    \
    out->function = reinterpret_cast<decltype(out->function)>(LibrarySet_Find(handle, "curl_" #function)); \
    if (!out->function) return fail(std::string(name) + " has no function curl_" #function);
    WF_CURL_FUNCTIONS(WF_CURL_RESOLVE)
#undef WF_CURL_RESOLVE
    return true;
}

const CurlLibrary* CurlLibrary_Get(std::string* error) {
    return LibrarySet_Table<CurlLibrary>(
        [](CurlLibrary* table, std::string* failure) {
            if (!CurlLibrary_Load(kCurlSoname, table, failure)) return false;
            // Once per process, before any other call, as libcurl asks.
            if (table->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
            *failure = "cannot start the HTTP library";
            return false;
        },
        error);
}
