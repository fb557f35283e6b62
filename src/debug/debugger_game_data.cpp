// The game data packet (command 2): the game's code layout as the debugger
// sees it. Section tags are u32 values whose big-endian bytes spell the
// section names.
#include <cstring>

#include "core/console.h"
#include "debug/debug_packets.h"
#include "debug/debugger_dumps.h"
#include "platform/device_info.h"
#include "runner/game_file.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/variable_names.h"
#include "vm/scripts.h"
#include "vm/vm_buffer.h"
#include "world/event_dispatch.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/timeline.h"

namespace {

constexpr uint32_t kTagVersion = 0x5645525F;   // VER_
constexpr uint32_t kTagCode = 0x434F4445;      // CODE
constexpr uint32_t kTagObjects = 0x4F424A5F;   // OBJ_
constexpr uint32_t kTagScripts = 0x53435254;   // SCRT
constexpr uint32_t kTagNames = 0x46554E43;     // FUNC
constexpr uint32_t kTagRooms = 0x43434F44;     // CCOD
constexpr uint32_t kTagTimelines = 0x544D4C4E; // TMLN
constexpr uint32_t kLayoutVersion = 18;
// Types 0 to 14 each get a list for every object written; an event of a higher type would appear
// in none of them.
constexpr int32_t kEventTypes = 15;
constexpr const char* kNull = "<null>";

// Address of the bytecode itself, or 0 when there is no code or no buffer. It is widened to 64
// bits so that the field has the same size on 32-bit builds.
uint64_t Address(const CodeEntry* code) {
    return code && code->buffer ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(code->buffer->m_pBuffer)) : 0;
}

// The number of live entries is known only after walking the chain, so a zero is written first and
// patched afterwards. The object, name and room lists use the same method.
void WriteCodeList(DebugReply& out) {
    const uint32_t at = out.Position();
    out.U32(0);
    uint32_t count = 0;
    for (CodeEntry* e = CodeEntry_FirstLive(); e; e = e->nextLive) {
        out.U32(static_cast<uint32_t>(e->codeIndex));
        out.String(e->name);
        ++count;
    }
    out.PatchU32(at, count);
    g_DebugConsole->Output("%d code buffers added (%d)\n", static_cast<int32_t>(count), static_cast<int32_t>(out.Position()));
}

// Empty slots are left out, so the count can be smaller than the table length. Each record
// therefore carries the object's own index instead of relying on its position.
void WriteObjectList(DebugReply& out) {
    const uint32_t at = out.Position();
    out.U32(0);
    uint32_t count = 0;
    const int32_t length = Object_TableLength();
    for (int32_t i = 0; i < length; ++i) {
        const CObject* object = Object_Get(i);
        if (!object) continue;
        out.U32(static_cast<uint32_t>(object->index));
        out.U32(object->flags);
        out.U32(static_cast<uint32_t>(object->spriteIndex));
        out.U32(static_cast<uint32_t>(object->maskIndex));
        out.U32(static_cast<uint32_t>(object->depth));
        out.U32(static_cast<uint32_t>(object->parentIndex));
        out.String(object->name);
        // The event map in slot order, split by type.
        for (int32_t type = 0; type < kEventTypes; ++type) {
            // Every type writes its own count, even a zero one, so the debugger can tell the lists
            // apart by position alone.
            const uint32_t eventsAt = out.Position();
            out.U32(0);
            uint32_t events = 0;
            object->events.ForEach([&](uint64_t key, const CEvent* event) {
                // The upper half of the key is the event type and the lower half the number within
                // it. Key 0x0000000300000001 is written in list 3 as event 1.
                if (static_cast<int32_t>(key >> 32) != type || !event) return;
                out.U32(static_cast<uint32_t>(key & 0xFFFFFFFF));
                // An event without code keeps its place, with index -1, address 0 and a null name.
                out.U32(static_cast<uint32_t>(event->code ? event->code->codeIndex : -1));
                out.U64(Address(event->code));
                out.String(event->code ? event->code->name : nullptr);
                ++events;
            });
            out.PatchU32(eventsAt, events);
        }
        ++count;
    }
    out.PatchU32(at, count);
}

// Scripts are identified by position, so an empty slot still writes a record. The record has two
// shapes: with code it is index, start, end and name; without code it is 0xFFFFFFFF followed
// directly by the name.
void WriteScriptList(DebugReply& out) {
    const int32_t n = Script_Count();
    out.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const CScript* script = Script_Get(i);
        const CodeEntry* code = script ? script->code : nullptr;
        if (!code || !script || script->codeIndex == -1) {
            out.U32(0xFFFFFFFF);
        } else {
            // Clearing the top bit keeps the index apart from the 0xFFFFFFFF marker above. An
            // index of 0x80000005 is sent as 5.
            out.U32(static_cast<uint32_t>(script->codeIndex) & 0x7FFFFFFF);
            const uint64_t address = Address(code);
            out.U64(address);
            // The end is the start plus the size in the buffer. Without a buffer both addresses
            // are 0.
            out.U64(address + static_cast<uint64_t>(code->buffer ? code->buffer->m_size : 0));
        }
        out.String(script ? script->name : nullptr);
    }
}

// Function names are sent for every slot, because their position is the id. Variable names carry
// their id, so slots without a known name can be skipped.
void WriteNameList(DebugReply& out) {
    const int32_t functions = Function_Count();
    out.U32(static_cast<uint32_t>(functions));
    for (int32_t i = 0; i < functions; ++i) {
        const BuiltinFunction* f = Function_Get(i);
        out.String(f ? f->name : nullptr);
    }
    const uint32_t at = out.Position();
    out.U32(0);
    uint32_t count = 0;
    const int32_t names = Variable_UserNameCount();
    for (int32_t i = 0; i < names; ++i) {
        const char* name = Variable_GetName(0, kFirstUserVariableId + i);
        // An unused id comes back as this placeholder text and not only as null, so both are
        // tested.
        if (!name || strcmp(name, "<unknown variable>") == 0) continue;
        out.S32(kFirstUserVariableId + i);
        out.String(name);
        ++count;
    }
    out.PatchU32(at, count);
    // The limit counts the skipped names too: with 40 name slots it is kFirstUserVariableId + 40,
    // one past the last id looked at, however many were written.
    Debugger_SetVariableIdLimit(kFirstUserVariableId + names);
}

void WriteRoomList(DebugReply& out) {
    // The debug file names the instances with creation code in order, over
    // all rooms.
    int32_t named = 0;
    const int32_t rooms = Room_Count();
    out.U32(static_cast<uint32_t>(rooms));
    for (int32_t i = 0; i < rooms; ++i) {
        const CRoom* room = Room_Get(i);
        // An empty slot of the table: the null name and no code.
        out.String(room && !room->name.empty() ? room->name.c_str() : kNull);
        // A room without creation code sends only the marker and no address, unlike a timeline
        // moment, which sends an address of 0.
        const CodeEntry* creation = room ? room->creationCode.get() : nullptr;
        if (creation) {
            out.U32(static_cast<uint32_t>(creation->codeIndex));
            out.U64(Address(creation));
        } else {
            out.U32(0xFFFFFFFF);
        }
        const uint32_t at = out.Position();
        out.U32(0);
        uint32_t count = 0;
        if (room && room->hasCreationList) {
            for (const RoomInstanceEntry& entry : room->creationList) {
                // Both filters come before the name is fetched, so an entry that is left out does
                // not use up a name.
                if (entry.objectIndex < 0 || entry.creationCode < 0) continue;
                const CodeEntry* code = CodeTable_Get(entry.creationCode);
                if (!code || code->codeIndex == -1) continue;
                out.U32(static_cast<uint32_t>(code->codeIndex));
                out.U64(Address(code));
                // The counter runs on across rooms. If the first room writes two entries, they
                // take names 0 and 1, and the next room begins at name 2. A change to the filters
                // above would shift all later names.
                const char* name = DebugInfo_GetInstanceName(named++);
                out.String(name ? name : kNull);
                out.U32(static_cast<uint32_t>(entry.objectIndex));
                ++count;
            }
        }
        out.PatchU32(at, count);
    }
}

// Empty slots are written with the null name and zero moments, which keeps the position equal to
// the timeline's index.
void WriteTimelineList(DebugReply& out) {
    const int32_t timelines = TimeLine_TableSize();
    out.U32(static_cast<uint32_t>(timelines));
    for (int32_t i = 0; i < timelines; ++i) {
        const CTimeLine* timeline = TimeLine_Get(i);
        out.String(timeline ? TimeLine_GetName(i) : kNull);
        const int32_t moments = timeline ? timeline->GetMomentCount() : 0;
        out.U32(static_cast<uint32_t>(moments));
        for (int32_t m = 0; m < moments; ++m) {
            const TimelineMoment* moment = timeline->GetMoment(m);
            // A moment may lack an event, and an event may lack code. Both cases are sent as index
            // -1 and address 0 beside the moment's time.
            const CodeEntry* code = moment && moment->event ? moment->event->code : nullptr;
            out.U32(static_cast<uint32_t>(timeline->GetMomentTime(m)));
            out.U32(static_cast<uint32_t>(code ? code->codeIndex : -1));
            out.U64(Address(code));
        }
    }
}

}  // namespace

// The sections have no lengths, so their order and field sizes are the format, and a change to
// either must be matched by the debugger. The request has no arguments that are read. Writing the
// names also sets the variable id limit as a side effect.
void Debug_WriteGameData(DebugReply& out, DebugReader&) {
    out.U32(kTagVersion);
    out.U32(kLayoutVersion);
    out.U32(static_cast<uint32_t>(kOsType));
    out.U32(kTagCode);
    WriteCodeList(out);
    out.U32(kTagObjects);
    WriteObjectList(out);
    out.U32(kTagScripts);
    WriteScriptList(out);
    out.U32(kTagNames);
    WriteNameList(out);
    out.U32(kTagRooms);
    WriteRoomList(out);
    out.U32(kTagTimelines);
    WriteTimelineList(out);
}
