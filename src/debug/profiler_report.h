// What leaves the engine of the frame profiler (core/profiler.h): the block
// the remote debugger reads with its status poll, and the text report of
// "-profiledump".
//
// The block (Profiler_WriteToBuffer): while a frame is being measured, or
// before any frame was, one s32 0 and nothing else; otherwise s32 frames,
// f32 frame ms, f32 step ms, f32 interval ms, s32 node count n (the root
// included), then, when n >= 2, per node u32 id word ((key & 0x0FFFFFFF) +
// kind x 100000: a built-in's table index, 100000 + a code index, or 600000
// + a phase), u32 calls, u32 microseconds (low 32 bits of each), s32 first
// child, s32 next sibling; then u32 0 (no per-frame records). Writing it
// resets the totals, so each read reports the frames since the last one.
//
// The report (Profiler_WriteReport, installed as the profiler's report
// writer): the game path and platform name, frame count and totals, then one
// line per marker (the nodes aggregated by kind and id, largest time first)
// with its time per frame, per call and calls per frame. Code entries are
// named from a table built at the first report; phases as "[Name]"; a phase
// outside the name table as "[#id]", anything unnamed as "<?>".
#pragma once

#include <cstdint>

class IBuffer;
class Profiler;

void Profiler_WriteToBuffer(Profiler& profiler, IBuffer* buffer);
void Profiler_WriteReport(Profiler& profiler);

// The platform names of os_type, "?" past the table.
const char* Profiler_PlatformName(int32_t osType);
// The name of an engine phase (kind 6), null outside the table.
const char* Profiler_PhaseName(int32_t id);
