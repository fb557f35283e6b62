/*
 * Loads the four video libraries at run time and fills a table of their functions, in which either
 * every entry is set or, after a failure, none. The public getter wraps the loader and passes the
 * table or the reason on.
 */
#include "shell/video_libraries.h"

#include "shell/library_set.h"

namespace {
// Two steps are needed so that the version macro is expanded to its number before # turns it into
// text.
#define WF_SONAME(stem, major) WF_SONAME_TEXT(stem, major)
#define WF_SONAME_TEXT(stem, major) "lib" #stem ".so." #major

constexpr const char* kSonames[kVideoLibraryCount] = {
    WF_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    WF_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    WF_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    WF_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};
}  // namespace

bool VideoLibraries_Load(const char* const (&names)[kVideoLibraryCount], VideoLibraries* out, std::string* error) {
    void* handles[kVideoLibraryCount] = {};
    // Shared way out for failures: closes what was opened and clears the table, so no pointer into
    // a closed library remains.
    auto fail = [&](const std::string& reason) {
        LibrarySet_Close(handles, kVideoLibraryCount);
        *out = VideoLibraries{};
        *error = "cannot load the video libraries: " + reason;
        return false;
    };
    std::string why;
    if (!LibrarySet_Open(names, kVideoLibraryCount, handles, &why)) return fail(why);
#define WF_VIDEO_RESOLVE(library, name)                                                           \
    out->name = reinterpret_cast<decltype(out->name)>(LibrarySet_Find(handles[library], #name));  \
    if (!out->name) return fail(std::string(names[library]) + " has no function " #name);
    WF_VIDEO_FUNCTIONS(WF_VIDEO_RESOLVE)
#undef WF_VIDEO_RESOLVE
    return true;
}

const VideoLibraries* VideoLibraries_Get(std::string* error) {
    return LibrarySet_Table<VideoLibraries>(
        [](VideoLibraries* table, std::string* failure) {
            if (!VideoLibraries_Load(kSonames, table, failure)) return false;
            // Stops the libraries from printing their own messages.
            table->av_log_set_level(AV_LOG_QUIET);
            return true;
        },
        error);
}
