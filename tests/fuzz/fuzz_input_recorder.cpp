// Fuzzes the input recorder's playback files (compressed and raw), the input
// file's frame records and the virtual keys' saved block: every read must
// stay inside the bytes given, playback must stop, and the state must stay
// well formed (keyboard_string terminated).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/console.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "input/input_file.h"
#include "input/input_recorder.h"
#include "input/input_state.h"
#include "input/virtual_keys.h"

namespace {
NullConsole s_quiet;

void Play(const uint8_t* data, size_t size) {
    if (!Recorder_LoadPlaybackBytes(data, int32_t(size))) return;
    Recorder_StartPlayback();
    for (int frame = 0; frame < 64 && Recorder_IsPlaying(); ++frame) IO_Update();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_DebugConsole = &s_quiet;
    g_ReleaseConsole = &s_quiet;
    IO_Init(InputFileOptions{});
    Recorder_Reset();
    Play(data, size);
    // The same bytes as the inflated content.
    Recorder_Reset();
    uLongf room = compressBound(uLong(size));
    std::vector<uint8_t> packed(room);
    if (compress(packed.data(), &room, data, uLong(size)) == Z_OK) Play(packed.data(), room);
    Recorder_Reset();

    if (size >= size_t(kInputFileFrameSize)) {
        InputFile_DecodeFrame(data, &g_InputState);
        if (g_InputState.keyboardString[kKeyboardStringMax] != 0) abort();
        IO_GetKeyboardString();
    }
    IBuffer block(0, BUFFER_GROW, 1);
    block.WriteData(data, 1, int32_t(size));
    block.m_Position = 0;
    IO_LoadState(&block);
    VirtualKeys_Update();
    IO_End();
    LoadSave_ClearRequests();
    return 0;
}
