#include "shell/video_libraries.h"

#include <dlfcn.h>

#include <mutex>

namespace {
#define WF_SONAME(stem, major) WF_SONAME_TEXT(stem, major)
#define WF_SONAME_TEXT(stem, major) "lib" #stem ".so." #major

constexpr const char* kSonames[kVideoLibraryCount] = {
    WF_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    WF_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    WF_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    WF_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};

std::string LastDlError(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}
}  // namespace

bool VideoLibraries_Load(const char* const (&names)[kVideoLibraryCount], VideoLibraries* out, std::string* error) {
    void* handles[kVideoLibraryCount] = {};
    auto fail = [&](const std::string& reason) {
        for (void* h : handles)
            if (h) dlclose(h);
        *out = VideoLibraries{};
        *error = "cannot load the video libraries: " + reason;
        return false;
    };
    for (int i = 0; i < kVideoLibraryCount; ++i) {
        handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) return fail(LastDlError(names[i]));
    }
#define WF_VIDEO_RESOLVE(library, name)                                                           \
    out->name = reinterpret_cast<decltype(out->name)>(dlsym(handles[library], #name));            \
    if (!out->name) return fail(std::string(names[library]) + " has no function " #name);
    WF_VIDEO_FUNCTIONS(WF_VIDEO_RESOLVE)
#undef WF_VIDEO_RESOLVE
    return true;
}

const VideoLibraries* VideoLibraries_Get(std::string* error) {
    static std::once_flag once;
    static VideoLibraries table;
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] {
        loaded = VideoLibraries_Load(kSonames, &table, &failure);
        if (loaded) table.av_log_set_level(AV_LOG_QUIET);
    });
    if (!loaded) {
        *error = failure;
        return nullptr;
    }
    return &table;
}
