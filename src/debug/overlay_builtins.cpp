/*
 * Answers the script calls that show, hide and style the debug overlay, and runs debugging actions
 * chosen by name. The overlay calls draw nothing: they set bits in two shared words, one for what
 * is open and one for what is collapsed, and clamp the global scale and alpha. The named actions
 * flip global switches or gather figures into the struct they return. Counts pass through small
 * helpers that add a struct member and, unless told to be quiet, print the same numbers to the
 * console.
 */
#include "debug/overlay_builtins.h"

#include <cmath>
#include <cstring>

#include "audio/audio_emitters.h"
#include "core/console.h"
#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "data/buffer_table.h"
#include "data/ds_tables.h"
#include "debug/debug_overlay.h"
#include "draw/font.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "runner/time_source.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/language_builtins.h"
#include "vm/interpreter.h"
#include "world/motion_grid.h"
#include "world/object_table.h"
#include "world/path.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/timeline.h"

DebugEventSwitches g_DebugEventSwitches;

namespace {
// An argument passed as undefined counts as left out, so a script can set the alpha and keep the
// current scale.
bool Given(int32_t argc, const RValue* args, int32_t i) { return argc > i && RValue_Kind(&args[i]) != RVK_UNDEFINED; }

void Member(ScriptObject* obj, const char* name, int64_t value) {
    ScriptObject_AddMemberInt(obj, name, int32_t(value), 0);
}

// A counter's live count, highest used index and table size: members and a line.
void Counted(ScriptObject* obj, bool quiet, const char* prefix, const char* line, int32_t count, int32_t highest,
             int32_t size) {
    // The longest name built here is audioEmitterArrayAllocatedSize, 30 characters, so 64 bytes
    // leave room.
    char name[64];
    snprintf(name, sizeof name, "%sCount", prefix);
    Member(obj, name, count);
    snprintf(name, sizeof name, "%sMaxIndex", prefix);
    Member(obj, name, highest);
    snprintf(name, sizeof name, "%sArrayAllocatedSize", prefix);
    Member(obj, name, size);
    // The line is used as the format string and must hold three %d, in the order count, highest
    // index, allocated size.
    if (!quiet) g_DebugConsole->Output(line, count, highest, size);
}

void ResourceCounts(ScriptObject* obj, bool quiet) {
    if (!quiet) g_DebugConsole->Output("Resource Counts\n");
    int32_t highest = 0, size = 0, count = 0;
    // Counters that share one signature: the count is returned and the other two figures come back
    // through the pointers. The prefix becomes part of the member names that scripts read, so
    // changing one changes the returned struct.
    const struct {
        int32_t (*counter)(int32_t*, int32_t*);
        const char* prefix;
        const char* line;
    } kCounters[] = {
        {DsList_DebugCount, "list", "DS Lists: %d (Max Index %d Allocated Size %d)\n"},
        {DsMap_DebugCount, "map", "DS Maps: %d (Max Index %d Allocated Size %d)\n"},
        {DsQueue_DebugCount, "queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n"},
        {DsGrid_DebugCount, "grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n"},
        {DsPriority_DebugCount, "priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n"},
        {DsStack_DebugCount, "stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n"},
        {MotionGrid_Count, "mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n"},
        {Buffer_DebugCount, "buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n"},
    };
    for (const auto& c : kCounters) {
        // Cleared before each call, so a counter that leaves them unwritten reports 0 and not the
        // previous table's figures.
        highest = size = 0;
        count = c.counter(&highest, &size);
        Counted(obj, quiet, c.prefix, c.line, count, highest, size);
    }
    const int32_t surfaces = GR_Surface_Count();
    Member(obj, "surfaceCount", surfaces);
    highest = size = 0;
    count = Audio_GetEmitterCounts(&highest, &size);
    Counted(obj, quiet, "audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", count, highest, size);
    highest = size = 0;
    count = ParticleSystem_DebugCount(&highest, &size);
    Counted(obj, quiet, "partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", count, highest,
            size);
    const int32_t emitters = ParticleEmitter_LiveCount();
    Member(obj, "partEmitterCount", emitters);
    highest = size = 0;
    count = ParticleType_DebugCount(&highest, &size);
    Counted(obj, quiet, "partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n", count, highest, size);
    const int32_t timeSources = TimeSource_Count(), sprites = Sprite_Count(), paths = Path_Count(),
                  fonts = Font_Count(), rooms = Room_Count(), timelines = TimeLine_Count();
    Member(obj, "timeSourceCount", timeSources);
    Member(obj, "spriteCount", sprites);
    Member(obj, "pathCount", paths);
    Member(obj, "fontCount", fonts);
    Member(obj, "roomCount", rooms);
    Member(obj, "timelineCount", timelines);
    if (!quiet) {
        g_DebugConsole->Output("Surfaces: %d\n", surfaces);
        g_DebugConsole->Output("Particle Emitters: %d\n", emitters);
        g_DebugConsole->Output("Time Sources: %d\n", timeSources);
        g_DebugConsole->Output("Sprites: %d\n", sprites);
        g_DebugConsole->Output("Paths: %d\n", paths);
        g_DebugConsole->Output("Fonts: %d\n", fonts);
        g_DebugConsole->Output("Rooms: %d\n", rooms);
        g_DebugConsole->Output("Timelines: %d\n", timelines);
    }
    // Without a running room the instanceCount member is absent, not 0.
    if (g_RunRoom) {
        Member(obj, "instanceCount", g_RunRoom->active.count);
        if (!quiet) g_DebugConsole->Output("Instances: %d\n", g_RunRoom->active.count);
    }
}

// The number printed is the position in the room's active list, counted from 0, not an instance
// id. It goes to the console whatever the quiet argument says, and the returned struct gains no
// member.
void DumpInstances() {
    if (!g_RunRoom) return;
    int32_t n = 0;
    for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst), ++n) {
        const char* name = inst->m_pObject ? Object_GetName(inst->i_objectindex) : nullptr;
        if (name) g_DebugConsole->Output("Instance %d of type %s\n", n, name);
        else g_DebugConsole->Output("Instance %d of unknown type \n", n);
    }
}

struct MemoryDump {
    ScriptObject* obj;
};
// The callback given to DumpMemory; user must be the MemoryDump passed with it. Figures of 0 are
// left out, so a script has to test for a member before reading it.
void MemoryFigure(void* user, const char* key, int64_t value) {
    if (value != 0) ScriptObject_AddMemberInt64(static_cast<MemoryDump*>(user)->obj, key, value, 0);
}
}  // namespace

void F_ShowDebugOverlay(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    uint32_t& open = DebugOverlay_OpenWord();
    uint32_t& collapsed = DebugOverlay_CollapsedWord();
    // Showing also opens the FPS window and marks it collapsed; a false second argument takes that
    // mark off again below. Hiding clears the visible bit alone, so the windows' own bits are
    // still there when the overlay is next shown.
    if (argc > 0 && Arg_ReadBool(args, 0)) {
        open |= kOverlayVisible | kOverlayFPS;
        collapsed |= kOverlayVisible | kOverlayFPS;
    } else {
        open &= ~kOverlayVisible;
    }
    if (Given(argc, args, 1)) {
        if (Arg_ReadBool(args, 1)) collapsed |= kOverlayVisible | kOverlayFPS;
        else collapsed &= ~kOverlayFPS;
    }
    if (Given(argc, args, 2)) {
        const double v = Arg_ReadReal(args, 2);
        // Clamped to 0.5 to 4: 0.2 gives 0.5, 2 stays 2, 9 gives 4. NaN fails the comparison and
        // gives 0.5. The scale and alpha are applied even when the first argument hides the
        // overlay.
        g_DebugOverlayScale = v > 0.5 ? (v >= 4 ? 4.0f : float(v)) : 0.5f;
    }
    if (Given(argc, args, 3)) {
        const double v = Arg_ReadReal(args, 3);
        g_DebugOverlayAlpha = v > 0 ? (v >= 1 ? 1.0f : float(v)) : 0.0f;
    }
}

// Tests the visible bit alone, so it is also true after show_debug_log(true).
void F_IsDebugOverlayOpen(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeBool((DebugOverlay_OpenWord() & kOverlayVisible) != 0);
}

// Turning the log off clears the visible bit too, so is_debug_overlay_open then answers false even
// if other windows' bits remain set.
void F_ShowDebugLog(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    uint32_t& open = DebugOverlay_OpenWord();
    if (argc > 0 && Arg_ReadBool(args, 0)) open |= kOverlayVisible | kOverlayLog;
    else open &= ~(kOverlayVisible | kOverlayLog);
}

void F_DebugEvent(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    ScriptObject* obj = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    Struct_InitPlain(obj);
    // The result is set before an argument is read, so an unknown name returns an empty struct.
    result->obj = obj;
    result->flags = 0;
    result->kind = RVK_STRUCT;
    const char* name = argc > 0 ? Arg_ReadString(args, 0) : "";
    if (!name) name = "";
    // Quiet needs exactly two arguments; a third turns it off again.
    const bool quiet = argc == 2 && Arg_ReadBool(args, 1);
    // Compares the first characters, case-sensitively, so longer names match too: DumpMemory tests
    // 6 characters and DumpMeNow would pass. On and Off pairs must compare far enough to differ:
    // VMTraceOn and VMTraceOff part at the ninth character.
    auto is = [name](const char* command, size_t characters) { return strncmp(name, command, characters) == 0; };
    if (is("DumpMemory", 6)) {
        MemoryDump dump{obj};
        MemoryManager::DumpMemory(MemoryFigure, &dump, quiet ? 1 : 0);
    } else if (is("CheckGLError", 12) || is("gg_callback", 11) || is("glDebug", 7)) {
    } else if (is("VMTraceOn", 9)) {
        g_VMInstructionTrace = true;
    } else if (is("VMTraceOff", 10)) {
        g_VMInstructionTrace = false;
    } else if (is("VMBadRefsIgnore", 15)) {
        g_DebugEventSwitches.badRefsIgnore = true;
    } else if (is("VMBadRefsCrash", 14)) {
        g_DebugEventSwitches.badRefsIgnore = false;
    } else if (is("MultithreadGCOn", 15)) {
        g_GC.requestedThreadMode = true;
    } else if (is("MultithreadGCOff", 15)) {
        g_GC.requestedThreadMode = false;
    } else if (is("OutputDebugOn", 13)) {
        g_RunnerSwitches.debugOutput = true;
    } else if (is("OutputDebugOff", 14)) {
        g_RunnerSwitches.debugOutput = false;
    } else if (is("BreakOnError", 12)) {
        g_DebugEventSwitches.breakOnError = true;
    } else if (is("ResourceCounts", 14)) {
        ResourceCounts(obj, quiet);
    } else if (is("DumpInstances", 10)) {
        DumpInstances();
    } else if (is("GetUsedMem", 10)) {
        Member(obj, "usedMem", -1);
    }
    // The name is an argument to %s and not the format, so percent signs in a script's text come
    // out as they are. It is sent after the action has run, and for unknown names as well.
    if (!g_GameHeader.debuggerDisabled) Debug_AddEventMessage(kDebugEventErrors, "%s", name);
}

void OverlayBuiltins_Register() {
    // -1 is given for the two functions that test argc for optional arguments: show_debug_overlay
    // reads up to four, debug_event up to two.
    Function_Register("show_debug_overlay", F_ShowDebugOverlay, -1);
    Function_Register("is_debug_overlay_open", F_IsDebugOverlayOpen, 0);
    Function_Register("show_debug_log", F_ShowDebugLog, 1);
    Function_Register("debug_event", F_DebugEvent, -1);
}
