/*
 * Keeps at most one input file open and either appends the current input state to it or replays
 * states from it, as fixed-size frame records. Encoding and decoding only convert between
 * InputState and the byte layout; they touch neither the file nor the mode flags. InputFile_Open
 * picks one mode and replaces any file opened before. After that, one call of the playback or
 * record function handles one frame, and each returns at once when its mode is not active.
 */
#include "input/input_file.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "input/input_state.h"

namespace {

FILE* s_file = nullptr;
bool s_recording = false;
bool s_playing = false;
bool s_ended = false;  // playback read its last whole frame

// Field offsets of a frame record.
constexpr int32_t kOffString = 4, kOffLastKey = 4104, kOffCurrentKey = 4108, kOffKeyDown = 4112,
                  kOffKeyReleased = 4368, kOffKeyPressed = 4624, kOffLastButton = 4880, kOffCurrentButton = 4920,
                  kOffButtonDown = 4960, kOffButtonReleased = 5010, kOffButtonPressed = 5060, kOffWheelUp = 5110,
                  kOffWheelDown = 5120, kOffMouseX = 5138, kOffMouseY = 5142;

// Shifts rather than a memory copy keep the record little-endian on any host: 0x01020304 is stored
// as 04 03 02 01. They also need no alignment, which the mouse fields at 5138 and 5142 do not
// have.
void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

void InputFile_EncodeFrame(const InputState& s, uint8_t out[kInputFileFrameSize], InputFileMouse mouse) {
    // Bytes that belong to no field, such as those just before the mouse at 5138, are written as
    // zero instead of leftovers from the caller's buffer.
    memset(out, 0, kInputFileFrameSize);
    Put32(out, s.lastChar);
    // The loop includes index kKeyboardStringMax, the terminator's slot. The block from 4 to 4104
    // holds 4100 bytes, or 1025 words, so a larger maximum would run into the last key.
    for (int32_t i = 0; i <= kKeyboardStringMax; ++i) Put32(out + kOffString + 4 * i, s.keyboardString[i]);
    Put32(out + kOffLastKey, uint32_t(s.lastKey));
    Put32(out + kOffCurrentKey, uint32_t(s.currentKey));
    memcpy(out + kOffKeyDown, s.keyDown, kInputKeys);
    memcpy(out + kOffKeyReleased, s.keyReleased, kInputKeys);
    memcpy(out + kOffKeyPressed, s.keyPressed, kInputKeys);
    // Four bytes for each device: device 3's last button is at 4880 + 12 = 4892. The block ends at
    // 4920, so it has room for ten devices.
    for (int32_t d = 0; d < kInputDevices; ++d) {
        Put32(out + kOffLastButton + 4 * d, uint32_t(s.lastButton[d]));
        Put32(out + kOffCurrentButton + 4 * d, uint32_t(s.currentButton[d]));
    }
    memcpy(out + kOffButtonDown, s.buttonDown, sizeof s.buttonDown);
    memcpy(out + kOffButtonReleased, s.buttonReleased, sizeof s.buttonReleased);
    memcpy(out + kOffButtonPressed, s.buttonPressed, sizeof s.buttonPressed);
    memcpy(out + kOffWheelUp, s.wheelUp, sizeof s.wheelUp);
    memcpy(out + kOffWheelDown, s.wheelDown, sizeof s.wheelDown);
    Put32(out + kOffMouseX, uint32_t(mouse.x));
    Put32(out + kOffMouseY, uint32_t(mouse.y));
}

void InputFile_DecodeFrame(const uint8_t in[kInputFileFrameSize], InputState* s, InputFileMouse* mouse) {
    s->lastChar = Get32(in);
    for (int32_t i = 0; i <= kKeyboardStringMax; ++i) s->keyboardString[i] = Get32(in + kOffString + 4 * i);
    // InputFile_PlaybackFrame looks for the zero without a bound, so a record that holds none must
    // still end here.
    s->keyboardString[kKeyboardStringMax] = 0;
    s->lastKey = int32_t(Get32(in + kOffLastKey));
    s->currentKey = int32_t(Get32(in + kOffCurrentKey));
    memcpy(s->keyDown, in + kOffKeyDown, kInputKeys);
    memcpy(s->keyReleased, in + kOffKeyReleased, kInputKeys);
    memcpy(s->keyPressed, in + kOffKeyPressed, kInputKeys);
    for (int32_t d = 0; d < kInputDevices; ++d) {
        s->lastButton[d] = int32_t(Get32(in + kOffLastButton + 4 * d));
        s->currentButton[d] = int32_t(Get32(in + kOffCurrentButton + 4 * d));
    }
    memcpy(s->buttonDown, in + kOffButtonDown, sizeof s->buttonDown);
    memcpy(s->buttonReleased, in + kOffButtonReleased, sizeof s->buttonReleased);
    memcpy(s->buttonPressed, in + kOffButtonPressed, sizeof s->buttonPressed);
    memcpy(s->wheelUp, in + kOffWheelUp, sizeof s->wheelUp);
    memcpy(s->wheelDown, in + kOffWheelDown, sizeof s->wheelDown);
    if (mouse) *mouse = InputFileMouse{int32_t(Get32(in + kOffMouseX)), int32_t(Get32(in + kOffMouseY))};
}

void InputFile_Open(const InputFileOptions& options) {
    // Closing first also resets the flags, so a call without a file name or a mode leaves nothing
    // open.
    InputFile_Close();
    if (!options.file || !*options.file || !(options.record || options.playback)) return;
    // Playback wins over recording.
    s_playing = options.playback;
    s_recording = !options.playback;
    // Recording empties an existing file; playback opens it for reading only, so giving both
    // switches cannot wipe it.
    s_file = fopen(options.file, s_playing ? "rb" : "w+b");
    if (!s_file) {
        g_DebugConsole->Output("Unable to open input file %s\n", options.file);
        s_playing = s_recording = false;
        return;
    }
    // Must come before the first read or write on the stream.
    setvbuf(s_file, nullptr, _IONBF, 0);
}

void InputFile_Close() {
    if (s_file) fclose(s_file);
    s_file = nullptr;
    s_playing = s_recording = s_ended = false;
}

// Stays true after the last frame has been read, because s_ended is a separate flag.
bool InputFile_Playing() { return s_file && s_playing; }
bool InputFile_Recording() { return s_file && s_recording; }

void InputFile_PlaybackFrame() {
    if (!InputFile_Playing() || s_ended) return;
    uint8_t frame[kInputFileFrameSize];
    if (fread(frame, 1, sizeof frame, s_file) != sizeof frame) {
        s_ended = true;  // the end, or a partial record: nothing more is applied
        return;
    }
    InputState& s = g_InputState;
    InputFileMouse mouse;
    InputFile_DecodeFrame(frame, &s, &mouse);
    // The recorded mouse stands for device 0's window position, whatever the
    // live pointer does meanwhile.
    g_InputPlatform.windowX[0] = g_InputPlatform.mouseX = mouse.x;
    g_InputPlatform.windowY[0] = g_InputPlatform.mouseY = mouse.y;
    // The record holds no working text, so it is rebuilt from the decoded string together with its
    // length.
    memcpy(s.working, s.keyboardString, sizeof s.working);
    s.workingLength = 0;
    while (s.working[s.workingLength]) ++s.workingLength;
}

void InputFile_RecordFrame() {
    if (!InputFile_Recording()) return;
    uint8_t frame[kInputFileFrameSize];
    InputFile_EncodeFrame(g_InputState, frame, InputFileMouse{g_InputPlatform.windowX[0], g_InputPlatform.windowY[0]});
    fwrite(frame, 1, sizeof frame, s_file);
    fflush(s_file);
}
