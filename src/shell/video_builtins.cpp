/*
 * Gives game scripts control of one process-wide video player and hands them its picture as a
 * surface. Apart from opening and drawing, each built-in is a single call into the player with a
 * number as result. Drawing keeps its surface, buffer and their size in one static state that
 * lasts between calls: the player fills the buffer, the buffer fills the surface, and the script
 * gets the surface. The plug-in record at the end ties registration, the frame step and the
 * end-of-game cleanup to the runner.
 */
#include "shell/video_builtins.h"

#include <string_view>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/file_access.h"
#include "draw/surfaces.h"
#include "graphics/texture_table.h"
#include "runner/runner_plugins.h"
#include "shell/video_playback.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/shared_array.h"

namespace {
constexpr int32_t kBufferFixed = 0;

VideoDrawState s_draw;

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }

// Frees the surface and the buffer and forgets the size.
void DropSurface() {
    // The surface may have been freed elsewhere in the meantime, so its index is checked first.
    if (s_draw.surface >= 0 && GR_Surface_Exists(s_draw.surface)) GR_Surface_Free(s_draw.surface, false);
    if (s_draw.buffer >= 0) Buffer_Free(s_draw.buffer);
    // Back to -1 everywhere, so a second call frees nothing and the next draw starts anew.
    s_draw = VideoDrawState{};
}

// A surface of w x h with no depth buffer, and a fixed buffer of its bytes.
void MakeSurface(int32_t w, int32_t h) {
    // Only the buffer is replaced here; a caller must first free a surface that still exists, or
    // its index is lost.
    if (s_draw.buffer >= 0) Buffer_Free(s_draw.buffer);
    // The depth switch is global, so it is saved and put back around this one creation.
    const bool depthDisabled = g_SurfaceDepthDisabled;
    g_SurfaceDepthDisabled = true;
    s_draw.surface = GR_Surface_Create(w, h, -1, kSurfaceFormatRGBA8);
    g_SurfaceDepthDisabled = depthDisabled;
    s_draw.buffer = Buffer_Create(w * h * 4, kBufferFixed, 1);
    s_draw.width = w;
    s_draw.height = h;
}

// Builds the three-element array a script receives: the status, the surface, and a second surface
// reference that is always -1.
void DrawResult(RValue* result, double status, int32_t surface) {
    SharedArray* array = Array_Create();
    Array_SetLength(array, 3);
    *SharedArray_GetElement(array, 0) = RValue_MakeReal(status);
    *SharedArray_GetElement(array, 1) = RValue_MakeRef(REFID_SURFACE, surface);
    *SharedArray_GetElement(array, 2) = RValue_MakeRef(REFID_SURFACE, -1);
    RValue value{};
    value.array = array;
    value.kind = RVK_ARRAY;
    *result = value;
}

WF_BUILTIN(F_VideoOpen) {
    const char* path = Arg_ReadString(args, 0);
    // Declared outside the test below because path may point into it until Video_Open returns.
    char full[kLoadSavePathMax];
    if (path && LoadSave_BundleFileExists(path) && LoadSave_MakeBundlePath(full, path) == 0) path = full;
    Video_Open(path ? path : "");
    Number(result, 0);
}

WF_BUILTIN(F_VideoClose) {
    Video_Close();
    Number(result, 0);
}

WF_BUILTIN(F_VideoDraw) {
    const double status = Video_GetPlaybackStatus();
    // In this state the last surface is handed out again, with no new copy and nothing freed.
    if (Video_GetState() == 3) {
        const bool exists = s_draw.surface >= 0 && GR_Surface_Exists(s_draw.surface);
        return DrawResult(result, status, exists ? s_draw.surface : -1);
    }
    if (status != 0) {
        DropSurface();
        return DrawResult(result, status, -1);
    }
    // A missing surface starts as 1 x 1. For a 640 x 360 video the size test below then differs
    // and builds the real one; while the player reports no size, the small one stays.
    if (s_draw.surface < 0 || !GR_Surface_Exists(s_draw.surface)) MakeSurface(1, 1);
    const int32_t w = int32_t(Video_GetWidth()), h = int32_t(Video_GetHeight());
    if (w > 0 && h > 0 && (w != s_draw.width || h != s_draw.height)) {
        if (GR_Surface_Exists(s_draw.surface)) GR_Surface_Free(s_draw.surface, false);
        MakeSurface(w, h);
    }
    IBuffer* buffer = s_draw.buffer >= 0 ? Buffer_Get(s_draw.buffer) : nullptr;
    // The copy needs w x h x 4 bytes, 921600 for 640 x 360, so a buffer that is missing or too
    // small is not written. The product is taken in 64 bits to keep it from overflowing.
    const bool fits = buffer && buffer->m_pData && int64_t(buffer->m_Size) >= int64_t(w) * h * 4;
    if (s_draw.surface >= 0 && fits && Video_CopyFrame(buffer->m_pData)) {
        buffer->SetSurface(s_draw.surface, 0);
        return DrawResult(result, status, s_draw.surface);
    }
    DrawResult(result, status, -1);
}

WF_BUILTIN(F_VideoSetVolume) {
    Video_SetVolume(Arg_ReadReal(args, 0));
    Number(result, 0);
}
WF_BUILTIN(F_VideoPause) {
    Video_Pause();
    Number(result, 0);
}
WF_BUILTIN(F_VideoResume) {
    Video_Resume();
    Number(result, 0);
}
WF_BUILTIN(F_VideoEnableLoop) {
    Video_EnableLoop(Arg_ReadReal(args, 0));
    Number(result, 0);
}
WF_BUILTIN(F_VideoSeekTo) {
    Video_SeekTo(Arg_ReadReal(args, 0));
    Number(result, 0);
}
WF_BUILTIN(F_VideoGetDuration) { Number(result, Video_GetDuration()); }
WF_BUILTIN(F_VideoGetPosition) { Number(result, Video_GetPosition()); }
WF_BUILTIN(F_VideoGetStatus) { Number(result, Video_GetState()); }
WF_BUILTIN(F_VideoGetFormat) { Number(result, Video_GetFormat()); }
WF_BUILTIN(F_VideoIsLooping) { Number(result, Video_IsLooping()); }
WF_BUILTIN(F_VideoGetVolume) { Number(result, Video_GetVolume()); }

void Register(const char* point) {
    // At registration points of other names nothing is registered.
    if (std::string_view(point) != "video.builtins") return;
    static const BuiltinFunction rows[] = {
        {"video_open", F_VideoOpen, 1},          {"video_close", F_VideoClose, 0},
        {"video_draw", F_VideoDraw, 0},          {"video_set_volume", F_VideoSetVolume, 1},
        {"video_pause", F_VideoPause, 0},        {"video_resume", F_VideoResume, 0},
        {"video_enable_loop", F_VideoEnableLoop, 1}, {"video_seek_to", F_VideoSeekTo, 1},
        {"video_get_duration", F_VideoGetDuration, 0}, {"video_get_position", F_VideoGetPosition, 0},
        {"video_get_status", F_VideoGetStatus, 0}, {"video_get_format", F_VideoGetFormat, 0},
        {"video_is_looping", F_VideoIsLooping, 0}, {"video_get_volume", F_VideoGetVolume, 0},
    };
    for (const BuiltinFunction& row : rows) Function_Register(row.name, row.function, row.argCount);
}

void EndGame() {
    Video_Close();
    DropSurface();
}
}  // namespace

VideoDrawState VideoDraw_State() { return s_draw; }

RunnerPlugin Video_RunnerPlugin() {
    RunnerPlugin p{};
    p.name = "video";
    p.registerBuiltins = Register;
    p.frame = Video_Update;
    p.endGame = EndGame;
    return p;
}
