/*
 * Records input frame by frame into a memory buffer, saves it compressed, and feeds such a
 * recording back into the input state. Recorder_StartRecording writes a header that includes the
 * random generator's state, Recorder_Frame adds a frame per call, and Recorder_SaveRecording fills
 * in the frame count and packs the buffer. For playback, a recording is loaded before
 * Recorder_StartPlayback, and Recorder_Frame then overwrites g_InputState until the data runs out.
 * Everything shares s_rec, and the start functions refuse to record and play at the same time.
 */
#include "input/input_recorder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "data/ds_builtins.h"
#include "data/file_access.h"
#include "input/input_state.h"

namespace {

constexpr int32_t kSystemEvent = 75;
// Position and last and current button take 4 words, five buttons take 3 each and the wheel 2: 4 +
// 15 + 2 = 21. WriteFrame and ReadFrame must match this, as PlayFrame checks the room once for a
// whole frame.
constexpr int32_t kDeviceWords = 21;
constexpr int32_t kKeyboardWords = 2 + 3 * kInputKeys + 3;

struct RecorderState {
    bool recording = false;
    bool playing = false;
    int32_t flags = 0;
    IBuffer* record = nullptr;
    // Byte position of the header's frame count, which is only known on saving.
    int32_t frameCountAt = 0;
    // Frames written while recording or taken while playing; both modes use this counter.
    int32_t frames = 0;
    std::vector<uint8_t> play;  // the inflated playback file
    size_t readAt = 0;
    int32_t playFlags = 0;
    int32_t playFrameCount = 0;
};
RecorderState s_rec;

// Bit 2 wins over bit 1, so flags 3 mean every device and flags 1 device 0 alone.
int32_t DeviceCount(int32_t flags) { return (flags & 2) ? kInputDevices : (flags & 1) ? 1 : 0; }
// With flags 5 and 256 keys, one device takes 21 * 4 = 84 bytes and the keyboard 773 * 4 = 3092,
// together 3176. Without any of the three bits the result is 0, which PlayFrame treats separately.
size_t FrameBytes(int32_t flags) {
    return size_t(DeviceCount(flags)) * kDeviceWords * 4 + ((flags & 4) ? size_t(kKeyboardWords) * 4 : 0);
}

// Words go to a scratch run first and into the record buffer at once (Flush).
std::vector<uint8_t> s_pending;

void Write32(int32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    s_pending.insert(s_pending.end(), b, b + 4);
}

// Appends the pending words to the record (a raw run into a grow buffer, which
// grows ahead of its size, so that a long recording costs the same a frame).
// False, with nothing written, when the record cannot hold them.
bool Flush() {
    const int32_t pending = int32_t(s_pending.size());  // a frame's words
    const bool written = s_rec.record->WriteData(s_pending.data(), 1, pending) == pending;
    // Cleared after a failure too, so that a refused frame does not run into the next one. The
    // vector keeps its capacity for reuse.
    s_pending.clear();
    return written;
}

// Bounded reads from the playback bytes; the callers check the room first.
int32_t Read32() {
    const uint8_t* p = s_rec.play.data() + s_rec.readAt;
    s_rec.readAt += 4;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
// The first test keeps the unsigned subtraction from wrapping if readAt were past the end.
bool Has(size_t bytes) { return s_rec.readAt <= s_rec.play.size() && s_rec.play.size() - s_rec.readAt >= bytes; }

void WriteFrame() {
    const InputState& s = g_InputState;
    const int32_t devices = DeviceCount(s_rec.flags);
    for (int32_t d = 0; d < devices; ++d) {
        Write32(g_InputPlatform.windowX[d]);
        Write32(g_InputPlatform.windowY[d]);
        Write32(s.lastButton[d]);
        Write32(s.currentButton[d]);
        for (int32_t b = 0; b < kInputButtons; ++b) {
            const int32_t i = d * kInputButtons + b;
            Write32(s.buttonDown[i]);
            Write32(s.buttonReleased[i]);
            Write32(s.buttonPressed[i]);
        }
        Write32(s.wheelUp[d]);
        Write32(s.wheelDown[d]);
    }
    if (!(s_rec.flags & 4)) return;
    Write32(s.lastKey);
    Write32(s.currentKey);
    for (int32_t k = 0; k < kInputKeys; ++k) {
        Write32(s.keyDown[k]);
        Write32(s.keyReleased[k]);
        Write32(s.keyPressed[k]);
    }
    Write32(s.otherPressed);
    Write32(s.otherReleased);
    Write32(s.otherDown);
}

// Turns any word but zero into 1, so the state's flags hold only 0 or 1 whatever the recording
// contains.
uint8_t Flag() { return Read32() != 0 ? 1 : 0; }

// Mirrors WriteFrame word for word. Parts that playFlags leaves out are not touched, and neither
// are the last character and the keyboard string, which are not recorded.
void ReadFrame() {
    InputState& s = g_InputState;
    const int32_t devices = DeviceCount(s_rec.playFlags);
    for (int32_t d = 0; d < devices; ++d) {
        g_InputPlatform.windowX[d] = Read32();
        g_InputPlatform.windowY[d] = Read32();
        if (d == 0) {
            g_InputPlatform.mouseX = g_InputPlatform.windowX[0];
            g_InputPlatform.mouseY = g_InputPlatform.windowY[0];
        }
        s.lastButton[d] = Read32();
        s.currentButton[d] = Read32();
        for (int32_t b = 0; b < kInputButtons; ++b) {
            const int32_t i = d * kInputButtons + b;
            s.buttonDown[i] = Flag();
            s.buttonReleased[i] = Flag();
            s.buttonPressed[i] = Flag();
        }
        s.wheelUp[d] = Flag();
        s.wheelDown[d] = Flag();
    }
    if (!(s_rec.playFlags & 4)) return;
    s.lastKey = Read32();
    s.currentKey = Read32();
    for (int32_t k = 0; k < kInputKeys; ++k) {
        s.keyDown[k] = Flag();
        s.keyReleased[k] = Flag();
        s.keyPressed[k] = Flag();
    }
    s.otherPressed = Flag();
    s.otherReleased = Flag();
    s.otherDown = Flag();
}

void PostPlaybackStopped() {
    const int32_t map = DsMap_CreateEmpty();
    DsMap_AddStringChecked(map, "type", "ReplayPlaybackStopped");
    LoadSave_QueueAsyncEvent(map, kSystemEvent);
}

void RecordFrame() {
    if (!s_rec.recording) {
        g_DebugConsole->Output("Not recording, can't record frame\n");
        return;
    }
    if (!s_rec.record) {
        g_DebugConsole->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    WriteFrame();
    // A frame the buffer refuses is not counted, so the saved count agrees with the frames stored.
    if (Flush()) ++s_rec.frames;
}

void PlayFrame() {
    if (s_rec.recording) {
        g_DebugConsole->Output("Recording, can't playback frame\n");
        return;
    }
    if (s_rec.play.empty()) {
        g_DebugConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    const size_t need = FrameBytes(s_rec.playFlags);
    // Frames without bytes cannot show where the data ends, so the header's count decides: with a
    // count of 3, three calls pass and the fourth ends playback. Otherwise too few bytes for a
    // whole frame mean the end.
    const bool ended = need == 0 ? s_rec.frames >= s_rec.playFrameCount : !Has(need);
    if (ended) {
        g_DebugConsole->Output("Ending playback as we have reached the end of the buffer %d\n",
                               int32_t(s_rec.play.size()));
        // With the flag cleared, Recorder_Frame no longer comes here, so the event is queued once
        // per playback.
        s_rec.playing = false;
        PostPlaybackStopped();
        return;
    }
    ++s_rec.frames;
    ReadFrame();
}

}  // namespace

void Recorder_StartRecording(int32_t flags) {
    if (s_rec.playing) {
        g_DebugConsole->Output("Input already playing back, can't record\n");
        return;
    }
    if (s_rec.recording) {
        g_DebugConsole->Output("Input already recording, can't record\n");
        return;
    }
    // A buffer can outlast its recording when Recorder_SaveRecording fails to compress it. It is
    // kept, so that saving can be tried again.
    if (s_rec.record) {
        g_DebugConsole->Output("Record buffer already set, can't record\n");
        return;
    }
    s_rec.record = new IBuffer(1024, BUFFER_GROW, 1);
    s_rec.recording = true;
    s_rec.flags = flags;
    RandomState random;
    Random_SaveState(&random);
    Write32(kRecorderVersion);
    Write32(int32_t(random.seed));
    Write32(int32_t(random.index));
    for (uint32_t word : random.state) Write32(int32_t(word));
    Write32(0);
    // The header so far is still pending, so its size is added to the buffer's position. It is 20
    // words (version, seed, index, 16 state words, reserved), which makes 80 bytes.
    s_rec.frameCountAt = s_rec.record->m_Position + int32_t(s_pending.size());
    Write32(0);
    Write32(flags);
    s_pending.push_back(0);  // no name
    Flush();
    s_rec.frames = 0;
}

void Recorder_SaveRecording(const char* fileName) {
    s_rec.recording = false;
    if (!s_rec.record) {
        g_DebugConsole->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    IBuffer* buffer = s_rec.record;
    const int32_t end = buffer->m_Position;
    // Steps back to overwrite the zero that stood in for the frame count, then returns to the end.
    buffer->m_Position = s_rec.frameCountAt;
    Write32(s_rec.frames);
    Flush();
    buffer->m_Position = end;
    int32_t length = 0;
    uint8_t* packed = buffer->Compress(0, buffer->m_UsedSize, &length);
    if (!packed) {
        g_DebugConsole->Output("Unable to Compress buffer\n");
        return;
    }
    if (LoadSave_WriteFile(fileName ? fileName : "", packed, length) < 0)
        g_DebugConsole->Output("Unable to save input playback %s\n", fileName ? fileName : "");
    MEM_FREE(packed);
    delete buffer;
    s_rec.record = nullptr;
}

bool Recorder_LoadPlaybackBytes(const uint8_t* bytes, int32_t size) {
    if (!bytes || size <= 0) return false;
    IBuffer packed;
    packed.InitFromMemory(const_cast<uint8_t*>(bytes), size, BUFFER_FIXED, 1, false);
    packed.m_UsedSize = size;
    int32_t inflatedSize = 0;
    uint8_t* inflated = packed.Decompress(&inflatedSize);
    if (!inflated) {
        g_DebugConsole->Output("Unable to decompress input playback\n");
        return false;
    }
    // The copy lets the inflated block be released at once and leaves the vector to own the data.
    std::vector<uint8_t> data(inflated, inflated + inflatedSize);
    MEM_FREE(inflated);
    // The header: version, random state, reserved, frame count, flags, name.
    constexpr size_t kFixedHeader = 4 * (1 + 18 + 1 + 1 + 1);
    RecorderState& r = s_rec;
    // From here on a failure clears play, so an earlier recording is gone. The returns above leave
    // it in place.
    r.play.swap(data);
    r.readAt = 0;
    if (!Has(4)) {
        r.play.clear();
        g_DebugConsole->Output("Version mismatch in input playback %d to %d \n", 0, kRecorderVersion);
        return false;
    }
    const int32_t version = Read32();
    // The version word has been read, so 88 - 4 = 84 bytes must remain. This one check covers the
    // 21 reads below.
    if (version != kRecorderVersion || !Has(kFixedHeader - 4)) {
        r.play.clear();
        g_DebugConsole->Output("Version mismatch in input playback %d to %d \n", version, kRecorderVersion);
        return false;
    }
    RandomState random;
    random.seed = uint32_t(Read32());
    // The state has 16 words, and the mask keeps the index inside them: 20 becomes 4.
    random.index = uint32_t(Read32()) & 15u;
    for (uint32_t& word : random.state) word = uint32_t(Read32());
    // The generator is set on loading, not in Recorder_StartPlayback, so numbers drawn in between
    // move it on.
    Random_RestoreState(&random);
    Read32();  // reserved
    r.playFrameCount = Read32();
    r.playFlags = Read32();
    while (r.readAt < r.play.size() && r.play[r.readAt] != 0) ++r.readAt;  // the name
    // Steps over the name's zero to the first frame, at byte 89 when the name is empty. If the
    // data ends without a zero, readAt stays at the end and there is no room for a frame.
    if (r.readAt < r.play.size()) ++r.readAt;
    r.frames = 0;
    g_DebugConsole->Output("Found input playback of %d frames \n", r.playFrameCount);
    return true;
}

bool Recorder_LoadPlayback(const char* fileName) {
    const char* name = fileName ? fileName : "";
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadBundleFile(name, &size);
    // The save file is only tried when the bundle gives nothing, so a bundled file hides a saved
    // one of the same name.
    if (!bytes) bytes = LoadSave_ReadSaveFile(name, &size);
    if (!bytes) {
        g_DebugConsole->Output("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    const bool loaded = Recorder_LoadPlaybackBytes(bytes, size);
    MEM_FREE(bytes);
    return loaded;
}

void Recorder_StartPlayback() {
    if (s_rec.playing) {
        g_DebugConsole->Output("Input already playing back\n");
        return;
    }
    if (s_rec.recording) {
        g_DebugConsole->Output("Input already recording, can't playback\n");
        return;
    }
    // Only switches the mode; the read position and frame counter were set on loading.
    s_rec.playing = true;
}

void Recorder_Frame() {
    if (s_rec.recording) RecordFrame();
    else if (s_rec.playing) PlayFrame();
}

bool Recorder_IsRecording() { return s_rec.recording; }
bool Recorder_IsPlaying() { return s_rec.playing; }

void Recorder_Reset() {
    // The record is held by a raw pointer, so it must be deleted before the assignment drops it.
    // Deleting null does nothing.
    delete s_rec.record;
    s_rec = RecorderState{};
}
