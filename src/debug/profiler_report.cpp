/*
 * Turns the frame profiler's node tree and totals into a binary block for a debugger and a text
 * file for a person. Both outputs work from the same packed marker key, but the block sends the
 * tree node by node and leaves naming to the reader, while the report flattens the tree and
 * resolves the names here. The block ends by resetting the totals and the report leaves them
 * alone, so a report written after a poll covers just the frames since that poll.
 */
#include "debug/profiler_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/profiler.h"
#include "debug/debug_packets.h"
#include "platform/device_info.h"
#include "runner/command_line.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "vm/vm_buffer.h"

namespace {

// Indexed by phase id, so the order must follow the ids. A name missing at the end would leave a
// null entry, which MarkerName prints as a bracketed number.
constexpr const char* kPhaseNames[kProfPhaseCount] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame",
};

// The position is the os_type value: a name inserted in the middle would shift the platforms after
// it.
constexpr const char* kPlatformNames[] = {
    "Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux", "WindowsPhone", "Tizen", "Windows8Native",
    "WiiU", "3DS", "PSVita", "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP",
};

// One line: formatted into 1024 bytes (at most 1021 characters), then a line feed.
void WriteLine(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(FILE* file, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, 1022, format, args);
    va_end(args);
    if (n < 0) n = 0;
    // vsnprintf returns the length the full text would have had, so a 3000-character line gives
    // 3000 here. Without the clamp the line feed would land outside the array; with it, it
    // replaces the terminating zero at the latest at index 1021.
    if (n > 1021) n = 1021;
    line[n++] = '\n';
    fwrite(line, 1, static_cast<size_t>(n), file);
}

// Copies the names of the live code entries into a table indexed by code index, once per profiler.
// Entries that appear after that first build are not added and print as "<?>".
void BuildCodeNames(Profiler& profiler) {
    if (profiler.codeNamesBuilt) return;
    const int32_t count = CodeEntry_LiveCount();
    profiler.codeNames.assign(static_cast<size_t>(std::max(count, 0)), std::string());
    for (const CodeEntry* e = CodeEntry_FirstLive(); e; e = e->nextLive)
        if (e->codeIndex >= 0 && e->codeIndex < count && e->name) profiler.codeNames[size_t(e->codeIndex)] = e->name;
    profiler.codeNamesBuilt = true;
}

// The top 4 bits of the key are the kind and the low 28 the id, so the id is never negative and
// needs just an upper check. Key 0x60000003 is kind 6, id 3, and gives "[PreciseCollision]".
std::string MarkerName(const Profiler& profiler, uint32_t key) {
    const int32_t kind = static_cast<int32_t>(key >> 28), id = static_cast<int32_t>(key & 0x0FFFFFFF);
    switch (kind) {
        case kProfilerCode:
            if (id < static_cast<int32_t>(profiler.codeNames.size()) && !profiler.codeNames[size_t(id)].empty())
                return profiler.codeNames[size_t(id)];
            return "<?>";
        case kProfilerPhase: {
            char name[256];
            if (const char* phase = Profiler_PhaseName(id)) snprintf(name, sizeof name, "[%s]", phase);
            else snprintf(name, sizeof name, "[%d]", id);
            return name;
        }
        case kProfilerBuiltin:
            if (const BuiltinFunction* f = Function_Get(id); f && f->name) return f->name;
            return "<?>";
        default:
            return "<?>";
    }
}

// The sum over the nodes that share one key, kept in 64 bits.
struct Aggregate {
    uint32_t key;
    uint64_t calls;
    uint64_t time;
};

float PerFrame(float value, int32_t frames) { return frames > 0 ? value / static_cast<float>(frames) : 0.0f; }

}  // namespace

const char* Profiler_PlatformName(int32_t osType) {
    return osType >= 0 && osType < static_cast<int32_t>(std::size(kPlatformNames)) ? kPlatformNames[osType] : "?";
}

const char* Profiler_PhaseName(int32_t id) { return id >= 0 && id < kProfPhaseCount ? kPhaseNames[id] : nullptr; }

void Profiler_WriteToBuffer(Profiler& profiler, IBuffer* buffer) {
    DebugReply out(buffer);
    // This early return skips ResetTotals, so a poll that arrives in the middle of a frame loses
    // nothing: the next successful one still reports those frames.
    if (profiler.InFrame() || profiler.FrameCount() == 0) {
        out.S32(0);
        return;
    }
    out.S32(profiler.FrameCount());
    // The totals are in microseconds; dividing by 1000 gives milliseconds.
    out.F32(static_cast<float>(profiler.FrameTimeTotal()) / 1000.0f);
    out.F32(static_cast<float>(profiler.StepTimeTotal()) / 1000.0f);
    out.F32(static_cast<float>(profiler.FrameIntervalTotal()) / 1000.0f);
    const int32_t n = profiler.NodeCount();
    out.S32(n);
    // With the root alone, the count 1 is sent and no node records follow, so a reader must not
    // expect one.
    if (n >= 2) {
        for (int32_t i = 0; i < n; ++i) {
            const ProfilerNode& node = profiler.Nodes()[i];
            // Repacks the key in decimal: 0x60000003 becomes 3 + 6 x 100000 = 600003. Kinds stay
            // distinct as long as ids are below 100000.
            out.U32((node.key & 0x0FFFFFFFu) + (node.key >> 28) * 100000u);
            out.U32(static_cast<uint32_t>(node.calls));
            out.U32(static_cast<uint32_t>(node.time));
            out.S32(node.firstChild);
            out.S32(node.nextSibling);
        }
    }
    out.U32(0);
    // Must come last, since everything above reads the totals and nodes.
    profiler.ResetTotals();
}

// Does nothing without a dump path. An existing file at that path is overwritten.
void Profiler_WriteReport(Profiler& profiler) {
    const char* path = profiler.DumpPath();
    if (!path) return;
    g_DebugConsole->Output("Dumping profile data to %s\n", path);
    FILE* file = fopen(path, "w");
    if (!file) {
        g_DebugConsole->Output("...FAILED to open file\n");
        return;
    }
    BuildCodeNames(profiler);
    std::vector<Aggregate> records;
    // Starts at 1 to leave out the root. A marker called from several parents has a node under
    // each; they are merged here by key.
    for (int32_t i = 1; i < profiler.NodeCount(); ++i) {
        const ProfilerNode& node = profiler.Nodes()[i];
        auto same = std::find_if(records.begin(), records.end(), [&](const Aggregate& r) { return r.key == node.key; });
        if (same == records.end()) {
            records.push_back({node.key, node.calls, node.time});
        } else {
            same->calls += node.calls;
            same->time += node.time;
        }
    }
    // Markers with equal times may come out in any order, as std::sort is not stable.
    std::sort(records.begin(), records.end(), [](const Aggregate& a, const Aggregate& b) { return a.time > b.time; });

    const int32_t frames = profiler.FrameCount();
    const float frameMs = static_cast<float>(profiler.FrameTimeTotal()) / 1000.0f;
    const float stepMs = static_cast<float>(profiler.StepTimeTotal()) / 1000.0f;
    const char* game = g_RunnerSwitches.gamePath ? g_RunnerSwitches.gamePath : "";
    // The line feed in the format adds to the one WriteLine appends, which leaves a blank line
    // under the title.
    WriteLine(file, "%s (%s)\n", game, Profiler_PlatformName(kOsType));
    WriteLine(file, "%-30s %d", "Frame Count:", frames);
    WriteLine(file, "%-30s %d", "Frame total ms:", static_cast<int32_t>(frameMs));
    WriteLine(file, "%-30s %.2f", "Average frame time(ms):", static_cast<double>(PerFrame(frameMs, frames)));
    WriteLine(file, "%-30s %.2f", "Average step time(ms):", static_cast<double>(PerFrame(stepMs, frames)));
    WriteLine(file, "%s", "");
    WriteLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Aggregate& r : records) {
        const float time = static_cast<float>(r.time), calls = static_cast<float>(r.calls);
        // Microseconds per call, scaled to milliseconds. With 6000 us, 3 calls and 2 frames the
        // line shows 3.000 ms per frame, 2.000 ms per call and 1.500 calls per frame.
        const float perCall = r.calls > 0 ? time / calls * 0.001f : 0.0f;
        WriteLine(file, "%-50s %-12.3f %-12.3f %.3f", MarkerName(profiler, r.key).c_str(),
                  static_cast<double>(PerFrame(time, frames) * 0.001f), static_cast<double>(perCall),
                  static_cast<double>(PerFrame(calls, frames)));
    }
    fclose(file);
}
