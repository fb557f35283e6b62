/*
 * Answers the remote debugger's requests by reading live game state and appending it to a reply.
 * DebuggerDumps_Install binds the handlers to the link; they read their arguments, check the
 * reader for failure and hand what they find to the VMDebug writers, which build larger records
 * out of single values. Addresses are matched against the collector's table before anything behind
 * them is read. Lists whose length is known only after filtering reserve a count word and patch it
 * at the end. The variable-id limit kept here decides whether a variable is sent by number or by
 * name.
 */
#include "debug/debugger_dumps.h"

#include <cmath>
#include <cstring>

#include "data/ds_tables.h"
#include "debug/debug_link.h"
#include "debug/debug_packets.h"
#include "debug/debugger_expressions.h"
#include "draw/surfaces.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_table.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "world/room.h"

namespace {

// Starts at 0, so until a limit is set the variables with ids of 0 and up go out by name.
int32_t s_variableIdLimit = 0;

// Counts known only at the end: a u32 0 now, the count once it is known.
class PatchedCount {
public:
    // The position is taken before the placeholder is written, so m_at is the place of the count
    // word itself and entries can follow straight after it.
    explicit PatchedCount(DebugReply& out) : m_out(out), m_at(out.Position()) { out.U32(0); }
    void Add() { ++m_count; }
    // Must run after the last Add; without it the placeholder 0 stays in the reply in front of
    // entries that were written.
    void Finish() { m_out.PatchU32(m_at, m_count); }

private:
    DebugReply& m_out;
    uint32_t m_at;
    uint32_t m_count = 0;
};

// Every occupied member cell of an object in slot order: the member map,
// then the slot array of objects that have one (slot i is id i).
template <typename Fn>
void ForEachMember(ScriptObject* obj, Fn&& fn) {
    if (obj->m_pMembers) obj->m_pMembers->ForEach([&](int32_t id, RValue* cell) { if (cell) fn(id, cell); });
    // Slots are handed on even when unset, unlike null map cells, which are dropped above.
    // Callbacks that want only assigned members have to test for that themselves.
    if (obj->m_pSlots)
        for (uint32_t i = 0; i < obj->m_SlotCount; ++i) fn(static_cast<int32_t>(i), &obj->m_pSlots[i]);
}

bool IsUnset(const RValue* v) { return RValue_Kind(v) == RVK_UNSET; }

// A built-in variable read on an instance; false (out undefined) when the
// variable does not exist or its getter fails.
bool ReadBuiltin(ScriptObject* self, const char* name, int32_t index, RValue* out) {
    *out = g_undefinedRV;
    const int32_t id = Variable_BuiltIn_Find(name);
    const BuiltinVariable* var = id >= 0 ? Variable_BuiltIn_Get(id) : nullptr;
    if (!var || !var->getter) return false;
    bool ok = false;
    // A getter may throw. Catching it here keeps one failing variable from abandoning a reply that
    // is already partly written.
    try {
        ok = var->getter(self, index, out);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // A failed getter may have left something in out, so it is released before the reset.
        // After a success the caller owns the value and frees it.
        RValue_Free(out);
        *out = g_undefinedRV;
    }
    return ok;
}

double BuiltinReal(ScriptObject* self, const char* name, int32_t index = kArrayIndexNone) {
    RValue v;
    if (!ReadBuiltin(self, name, index, &v)) return 0;
    const uint32_t kind = RValue_Kind(&v);
    double d = 0;
    // Numeric kinds become a double, and other kinds leave 0. Only the low 32 bits of a reference
    // count, read as signed: 0x100000005 gives 5, where an int64 of the same bits gives
    // 4294967301.
    if (kind == RVK_NUMBER || kind == RVK_BOOL) d = v.real;
    else if (kind == RVK_INT32) d = v.i32;
    else if (kind == RVK_INT64 || kind == RVK_REF) d = static_cast<double>(kind == RVK_REF ? static_cast<int32_t>(v.i64) : v.i64);
    RValue_Free(&v);
    return d;
}

// An instance's id, or 0xFFFFFFFF and the value record of the object as a
// struct (unset for null).
void WriteSelfOrOther(DebugReply& out, ScriptObject* obj) {
    if (obj && obj->m_Kind == OBJKIND_INSTANCE) {
        out.U32(static_cast<uint32_t>(static_cast<Instance*>(obj)->m_ID));
        return;
    }
    // This word tells the reader that a value record follows instead of an id.
    out.U32(0xFFFFFFFF);
    RValue v;
    if (obj) {
        v.obj = obj;
        v.flags = 0;
        v.kind = RVK_STRUCT;
    } else {
        v = Value_MakeUnset();
    }
    VMDebug_WriteValue(out, &v);
}

uint64_t CodeAddress(const CodeEntry* code) {
    return code && code->buffer ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(code->buffer->m_pBuffer)) : 0;
}

int32_t ContextPc(const VMExecContext* ctx) {
    // The current pc is computed only for a context that has both its handler table and its next
    // position; otherwise 0 is sent.
    return ctx->pHandlers && ctx->pNext ? VM_ContextCurrentPc(ctx) : 0;
}

void WriteArgs(DebugReply& out, const RValue* args, int32_t count) {
    // Null arguments or a negative count become 0, so the count word and the number of values
    // written agree.
    if (!args || count < 0) count = 0;
    out.U32(static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) VMDebug_WriteValue(out, &args[i]);
}

// Writes one stack frame in a fixed order: code address, pc, self, other, arguments, locals. The
// locals are sent without regard to the locals flag, which governs only the innermost code in the
// break state.
void WriteFrame(DebugReply& out, const CodeEntry* code, int32_t pc, ScriptObject* self, ScriptObject* other,
                const RValue* args, int32_t argCount, const VMLocalsView& locals) {
    out.U64(CodeAddress(code));
    out.U32(static_cast<uint32_t>(pc));
    WriteSelfOrOther(out, self);
    WriteSelfOrOther(out, other);
    WriteArgs(out, args, argCount);
    VMDebug_WriteLocals(out, locals, true);
}

// The innermost context that runs script code (watch contexts included).
VMExecContext* RunningContext() {
    // A current context without code yields null, which the break state reports as having no
    // running code.
    VMExecContext* ctx = g_pCurrentExec;
    return ctx && ctx->pCode ? ctx : nullptr;
}

// ---- the sub-commands ----------------------------------------------------------------------------

void InstancesById(DebugReply& out, DebugReader& in) {
    const uint32_t n = in.U32();
    if (in.Failed()) return;
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = in.U32();
        // Checked on each turn, so a count larger than the request really holds ends the loop at
        // the first missing id.
        if (in.Failed()) return;
        out.U32(id);
        Instance* inst = InstanceMap_Find(static_cast<int32_t>(id));
        // An instance can still be found in the map after it was marked destroyed; it is answered
        // like an unknown id, with 0 and no record.
        if (!inst || (inst->m_Instflags & INSTFLAG_DESTROYED)) {
            out.U32(0);
            continue;
        }
        out.U32(1);
        VMDebug_WriteInstance(out, inst);
    }
}

void StructsByAddress(DebugReply& out, DebugReader& in) {
    const uint32_t n = in.U32();
    if (in.Failed()) return;
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t address = in.U64();
        if (in.Failed()) return;
        out.U64(address);
        // The kind bound is exclusive: property objects and kinds numbered above them are answered
        // with 0, even when the address is live.
        ScriptObject* obj = Debugger_FindLiveObject(address, OBJKIND_PROPERTY);
        if (!obj) {
            out.U32(0);
            continue;
        }
        out.U32(1);
        VMDebug_WriteStruct(out, obj);
    }
}

void State(DebugReply& out, DebugReader& in) {
    const int32_t flags = in.S32();
    if (in.Failed()) return;
    const bool stopped = Debug_IsStopped();
    // This word tells the reader which of the two layouts follows: the short running state, or
    // memory figures and the full break state.
    out.U32(stopped ? 1 : 0);
    if (!stopped) {
        VMDebug_WriteRunningState(out, flags);
        return;
    }
    uint64_t inUse = 0, pooled = 0, peak = 0;
    Debug_GetMemoryStats(&inUse, &pooled, &peak);
    out.U32(static_cast<uint32_t>(inUse));
    out.U64(pooled);
    VMDebug_WriteBreakState(out, flags);
}

void ArraysByAddress(DebugReply& out, DebugReader& in) {
    const uint32_t n = in.U32();
    if (in.Failed()) return;
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t address = in.U64();
        // The second word of each entry is not used, but it has to be read so that the next
        // address is taken from the right place.
        in.S32();
        if (in.Failed()) return;
        out.U64(address);
        const SharedArray* array = Debugger_FindLiveArray(address);
        // An unknown address and an array without storage both answer as length 0, so the loop
        // below never touches a null pointer.
        const int32_t length = array && array->elements ? array->length : 0;
        // The array goes out whole, without the paging that ds containers have, so the same length
        // is written on both sides of the 0.
        out.U32(static_cast<uint32_t>(length));
        out.U32(0);
        out.U32(static_cast<uint32_t>(length));
        for (int32_t k = 0; k < length; ++k) VMDebug_WriteValue(out, &array->elements[k]);
    }
}

void Containers(DebugReply& out, DebugReader& in) {
    const uint32_t n = in.U32();
    if (in.Failed()) return;
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = in.U32();
        const auto index = static_cast<int32_t>(in.U32());
        int32_t start = static_cast<int32_t>(in.U32());
        if (in.Failed()) return;
        out.U32(kind);
        out.U32(static_cast<uint32_t>(index));
        // The echoed start is raised to 0, while the call below gets the original one, because a
        // negative start there asks for the whole container.
        out.U32(static_cast<uint32_t>(start < 0 ? 0 : start));
        VMDebug_WriteContainer(out, kind, index, start);
    }
}

void SetContainerValue(DebugReply& out, DebugReader& in) {
    const uint32_t kind = in.U32();
    const auto index = static_cast<int32_t>(in.U32());
    const auto position = static_cast<int32_t>(in.U32());
    const auto row = static_cast<int32_t>(in.U32());
    const uint32_t isString = in.U32();
    RValue value;
    // The word just read selects the form of the value: 1 means a string follows, anything else a
    // double.
    if (isString == 1) {
        const std::string text = in.String();
        RValue_SetString(&value, text.c_str());
    } else {
        value = RValue_MakeReal(in.F64());
    }
    // The write happens only when the whole request was read, so a short one changes nothing in
    // the game. The local value is released in either case, as the container takes references of
    // its own.
    if (!in.Failed()) out.U32(Debug_SetDSValue(kind, index, position, row, &value));
    RValue_Free(&value);
}

}  // namespace

void DebuggerDumps_Install() {
    DebugLink_SetCommand(2, Debug_WriteGameData);
    DebugLink_SetSubCommand(7, InstancesById);
    DebugLink_SetSubCommand(8, StructsByAddress);
    DebugLink_SetSubCommand(11, State);
    DebugLink_SetSubCommand(12, ArraysByAddress);
    DebugLink_SetSubCommand(13, Containers);
    DebugLink_SetSubCommand(17, SetContainerValue);
    DebuggerExpressions_Install();
}

int32_t Debugger_VariableIdLimit() { return s_variableIdLimit; }
void Debugger_SetVariableIdLimit(int32_t limit) { s_variableIdLimit = limit; }

// ---- live-object checks ----------------------------------------------------------------------------

ScriptObject* Debugger_FindLiveObject(uint64_t address, int32_t maxKind) {
    if (address == 0) return nullptr;
    const GCObjectTable& table = GC_Table();
    for (int32_t i = 0; i < table.capacity; ++i) {
        ScriptObject* obj = table.objects ? table.objects[i] : nullptr;
        // Pointers are compared as plain numbers, and the kind is read only after a match, so a
        // stale address is never followed. A match of the wrong kind ends the search with null.
        if (obj && static_cast<uint64_t>(reinterpret_cast<uintptr_t>(obj)) == address)
            return obj->m_Kind < maxKind ? obj : nullptr;
    }
    return nullptr;
}

SharedArray* Debugger_FindLiveArray(uint64_t address) {
    if (address == 0) return nullptr;
    const GCObjectTable& table = GC_Table();
    for (int32_t i = 0; i < table.capacity; ++i) {
        ScriptObject* obj = table.objects ? table.objects[i] : nullptr;
        // The address names the array record, not the table's own object, so each live array
        // object is asked which record it holds. That is why Debugger_FindLiveObject cannot do
        // this lookup.
        if (!obj || obj->m_Kind != OBJKIND_ARRAY) continue;
        SharedArray* array = static_cast<ArrayObject*>(obj)->m_pArray;
        if (array && static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array)) == address) return array;
    }
    return nullptr;
}

// ---- values ------------------------------------------------------------------------------------------

void VMDebug_WriteValue(DebugReply& out, const RValue* v) {
    // The kind word goes out with its top four bits, while the payload is chosen by the low 28
    // alone, so marks in the upper bits do not change the layout.
    out.U32(v->kind);
    switch (v->kind & 0x0FFFFFFF) {
        case RVK_NUMBER:
        case RVK_BOOL: out.F64(v->real); break;
        case RVK_STRING: out.String(v->str ? v->str->text : nullptr); break;
        case RVK_ARRAY:
        case RVK_PTR:
        case RVK_INT64:
        // These kinds go out as their raw 64 bits. Array contents are not followed, so nested or
        // self-containing arrays cannot make the reply grow without end.
        case RVK_REF: out.U64(static_cast<uint64_t>(v->i64)); break;
        case RVK_STRUCT:
            // A struct is sent as address and kind, not with its members; the address is the one
            // StructsByAddress looks up when the debugger wants them.
            out.U64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v->obj)));
            out.S32(v->obj ? v->obj->m_Kind : 0);
            break;
        case RVK_INT32: out.S32(v->i32); break;
        // Undefined, unset and other kinds have no payload; the kind word is their entire record.
        default: break;
    }
}

void VMDebug_WriteLocals(DebugReply& out, const VMLocalsView& view, bool asked) {
    ScriptObject* locals = view.object;
    if (!asked || (!locals && view.slotCount == 0)) {
        out.U32(0);
        return;
    }
    PatchedCount count(out);
    if (locals) {
        ForEachMember(locals, [&](int32_t id, RValue* cell) {
            // Unset cells are left out only for a locals object with a slot array. One that has
            // just a member map reports its unset cells too.
            if (locals->m_pSlots && IsUnset(cell)) return;
            out.S32(id);
            VMDebug_WriteValue(out, cell);
            count.Add();
        });
    }
    // Frame slots follow the object's members under the same count, so a view that has both yields
    // one list.
    for (uint32_t k = 0; view.slots && k < view.slotCount; ++k) {
        if (VM_SlotAbsent(&view.slots[k])) continue;
        out.S32(static_cast<int32_t>(k));
        VMDebug_WriteValue(out, &view.slots[k]);
        count.Add();
    }
    count.Finish();
}

void VMDebug_WriteVariables(DebugReply& out, ScriptObject* object, bool asked) {
    if (!asked || !object) {
        out.U32(0);
        return;
    }
    PatchedCount count(out);
    ForEachMember(object, [&](int32_t id, RValue* cell) {
        if (IsUnset(cell)) return;
        // With a limit of 100012, id 100011 goes out as that number, while id 100012 goes out as
        // -1 and its name.
        if (id < s_variableIdLimit) {
            out.S32(id);
        } else {
            out.S32(-1);
            out.String(Variable_GetName(0, id));
        }
        VMDebug_WriteValue(out, cell);
        count.Add();
    });
    count.Finish();
}

void VMDebug_WriteGlobals(DebugReply& out, bool asked) {
    ScriptObject* global = g_GlobalObject;
    if (!asked || !global) {
        out.U32(0);
        return;
    }
    PatchedCount count(out);
    ForEachMember(global, [&](int32_t id, RValue* cell) {
        // Ids below the first user variable are dropped, which also keeps the subtraction further
        // down from going negative.
        if (IsUnset(cell) || id < kFirstUserVariableId) return;
        // Methods, container objects and struct values without an object are left out of the
        // globals list.
        if (RValue_Kind(cell) == RVK_STRUCT &&
            (!cell->obj || cell->obj->m_Kind == OBJKIND_METHOD || cell->obj->m_Kind == OBJKIND_CONTAINER))
            return;
        if (id >= s_variableIdLimit) {
            const char* name = Variable_GetName(0, id);
            // The name is tested before anything is written, because a record once begun cannot be
            // taken back out of the reply.
            if (!name || strcmp(name, "<unknown variable>") == 0) return;
            out.S32(-1);
            out.String(name);
        } else {
            // Sent relative to the first user variable, unlike VMDebug_WriteVariables, which sends
            // the id itself: the first one goes out as 0, the fourth as 3.
            out.S32(id - kFirstUserVariableId);
        }
        VMDebug_WriteValue(out, cell);
        count.Add();
    });
    count.Finish();
}

void VMDebug_WriteStruct(DebugReply& out, ScriptObject* object) {
    // One count covers the struct and its whole prototype chain, nearest object first. A name
    // present on two levels is listed twice.
    PatchedCount count(out);
    ScriptObject* instancePrototype = Instance_GetPrototype();
    // A prototype chain is short; the bound keeps a cyclic one finite.
    int32_t links = 0;
    for (ScriptObject* obj = object; obj && links < 64; obj = obj->m_pPrototype, ++links) {
        // A skipped object contributes no members, but the walk still goes on to its prototype.
        if (obj == instancePrototype) continue;
        if (obj->m_pClassName && strcmp(obj->m_pClassName, "[[Method]]") == 0) continue;
        ForEachMember(obj, [&](int32_t id, RValue* cell) {
            if (IsUnset(cell)) return;
            RValue copy = g_undefinedRV;
            if (RValue_Kind(cell) != RVK_UNDEFINED) {
                // When the read throws, the member is listed as undefined and the remaining ones
                // still follow.
                try {
                    // Through the getter for a native property, with the struct as self.
                    Variable_Read(&copy, cell, object, kArrayIndexNone);
                } catch (...) {
                    RValue_Free(&copy);
                    copy = g_undefinedRV;
                }
            }
            // Members go out by name whatever their id; the variable-id limit plays no part here.
            out.String(Variable_GetName(0, id));
            VMDebug_WriteValue(out, &copy);
            RValue_Free(&copy);
            count.Add();
        });
    }
    count.Finish();
}

// ---- the instance record -----------------------------------------------------------------------------

void VMDebug_WriteInstance(DebugReply& out, Instance* inst) {
    // The fields carry no tags, so their order and width are the format: adding, dropping or
    // moving one shifts everything after it for the reader. F narrows to a 32-bit float; U keeps
    // the low 32 bits, so -1 becomes 0xFFFFFFFF.
    const auto F = [&](double v) { out.F32(static_cast<float>(v)); };
    const auto U = [&](int64_t v) { out.U32(static_cast<uint32_t>(v)); };
    out.U32(static_cast<uint32_t>(inst->m_ID));
    U(inst->i_objectindex);
    F(inst->i_x);
    F(inst->i_y);
    F(inst->i_direction);
    F(inst->i_friction);
    F(inst->i_gravity);
    F(inst->i_gravitydir);
    F(inst->i_hspeed);
    F(inst->i_vspeed);
    F(inst->i_speed);
    F(inst->i_xprevious);
    F(inst->i_yprevious);
    U(inst->i_spriteindex);
    F(inst->i_imagealpha);
    F(inst->i_imageangle);
    U(inst->i_imageblend);
    F(inst->GetImageIndex());
    U(static_cast<int64_t>(inst->GetImageNumber()));
    F(inst->i_imagespeed);
    F(inst->i_imagescalex);
    F(inst->i_imagescaley);
    for (int32_t a = 0; a < 12; ++a) U(inst->GetAlarm(a));
    // The path state, which also holds the timeline fields sent later, may be absent. Defaults
    // then stand in for each field, keeping the record the same length.
    const InstancePathState* path = inst->pPath;
    U(path ? path->i_pathindex : -1);
    F(path ? path->i_pathposition : 0);
    F(path ? path->i_pathpositionprevious : 0);
    U(path ? path->i_pathend : 0);
    F(path ? path->i_pathscale : 1);
    F(path ? path->i_pathspeed : 0);
    F(path ? path->i_pathorientation : 0);
    F(inst->i_xstart);
    F(inst->i_ystart);
    U((inst->m_Instflags & INSTFLAG_PERSISTENT) ? 1 : 0);
    F(inst->i_depth);
    U((inst->m_Instflags & INSTFLAG_VISIBLE) ? 1 : 0);
    out.S32(inst->i_maskindex);
    U((inst->m_Instflags & INSTFLAG_SOLID) ? 1 : 0);
    // The box is brought up to date only on demand, so this must come before the four edges are
    // read; otherwise a moved instance could show its old box.
    inst->UpdateBoundingBoxIfDirty(false);
    F(inst->i_bbox[BBOX_TOP]);
    F(inst->i_bbox[BBOX_BOTTOM]);
    F(inst->i_bbox[BBOX_LEFT]);
    F(inst->i_bbox[BBOX_RIGHT]);
    SpriteInfo sprite{};
    const InstanceServices& services = Instance_GetServices();
    if (services.spriteInfo && services.spriteInfo(inst->i_spriteindex, &sprite)) {
        F(BuiltinReal(inst, "sprite_width"));
        F(BuiltinReal(inst, "sprite_height"));
        // The origin is scaled with the instance and keeps the sign: an origin of 16 at scale -2
        // gives -32.
        F(sprite.originX * inst->i_imagescalex);
        F(sprite.originY * inst->i_imagescaley);
    } else {
        for (int32_t k = 0; k < 4; ++k) F(0);
    }
    if (!inst->m_pPhysicsObject) {
        // One zero for each of the 18 physics fields in the other branch, all four bytes wide, so
        // later fields stay in place. A field added there needs another zero here.
        for (int32_t k = 0; k < 18; ++k) out.U32(0);
    } else {
        U(static_cast<int64_t>(BuiltinReal(inst, "phy_active")));
        U(static_cast<int64_t>(BuiltinReal(inst, "phy_fixed_rotation")));
        F(BuiltinReal(inst, "phy_angular_velocity"));
        for (const char* name : {"phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
                                 "phy_position_x", "phy_position_y", "phy_rotation"})
            F(BuiltinReal(inst, name));
        U(static_cast<int64_t>(BuiltinReal(inst, "phy_bullet")));
        F(BuiltinReal(inst, "phy_com_x"));
        F(BuiltinReal(inst, "phy_com_y"));
        U(static_cast<int64_t>(BuiltinReal(inst, "phy_dynamic")));
        U(static_cast<int64_t>(BuiltinReal(inst, "phy_kinematic")));
        F(BuiltinReal(inst, "phy_inertia"));
        F(BuiltinReal(inst, "phy_mass"));
        U(static_cast<int64_t>(BuiltinReal(inst, "phy_sleeping")));
    }
    U(path ? path->i_timelineindex : -1);
    U((inst->m_Instflags & INSTFLAG_TIMELINE_RUNNING) ? 1 : 0);
    F(path ? path->i_timelinespeed : -1);
    F(path ? path->i_timelineposition : -1);
    U((inst->m_Instflags & INSTFLAG_TIMELINE_LOOPING) ? 1 : 0);
    F(BuiltinReal(inst, "layer"));
    RValue sequence;
    // The result can be ignored because a failed read leaves undefined in the value, which is
    // written and released like any other.
    ReadBuiltin(inst, "sequence_instance", kArrayIndexNone, &sequence);
    VMDebug_WriteValue(out, &sequence);
    RValue_Free(&sequence);
    // The list of varying length comes last in the record, after all the fixed fields.
    VMDebug_WriteVariables(out, inst, true);
}

// ---- the call stack and the states ------------------------------------------------------------------

void VMDebug_WriteCallStack(DebugReply& out, VMExecContext* innermost, bool asked) {
    if (!asked) {
        // Means the stack was not asked for, which differs from a stack of 0 frames. No arguments
        // precede it.
        out.U32(0xFFFFFFFF);
        return;
    }
    WriteArgs(out, innermost ? innermost->pArgs : nullptr, innermost ? innermost->argCount : 0);
    PatchedCount frames(out);
    for (VMExecContext* c = innermost; c; c = c->pCaller) {
        // The innermost context gets only its arguments here, since VMDebug_WriteBreakState has
        // already sent its code, pc, self, other and locals. Contexts further out get a full
        // frame.
        if (c != innermost && c->pCode) {
            WriteFrame(out, c->pCode, ContextPc(c), c->pSelf, c->pOther, c->pArgs, c->argCount, VM_RunningLocals(c));
            frames.Add();
        }
        if (!c->pFrame) continue;
        const uint8_t* at = c->pFrame;
        // Walks the script calls made within one context, each frame describing its caller. A
        // frame without caller code is where the context was entered; the bound of 100 applies to
        // each context separately.
        for (int32_t k = 0; at && k < 100; ++k) {
            const VMCallFrame* f = VM_CheckedFrame(at);
            if (!f->callerCode) break;
            // callerArgs is a byte distance back from the end of the stack: with base 0x1000, size
            // 0x400 and distance 0x40 the arguments start at 0x13C0.
            const uint8_t* end = c->pStackBase + c->stackSize;
            WriteFrame(out, f->callerCode, VM_FrameCallerPc(f), f->callerSelf, f->callerOther,
                       reinterpret_cast<const RValue*>(end - f->callerArgs), f->callerArgCount, VM_CallerLocals(c, f));
            frames.Add();
            at = VM_CallerFrame(c, f);
        }
    }
    frames.Finish();
}

void VMDebug_WriteDSCounts(DebugReply& out) {
    // Stacks come before maps here, so this order is not that of the container kind numbers, where
    // map is 1 and stack is 2.
    for (int32_t used : {g_DsLists.used, g_DsStacks.used, g_DsMaps.used, g_DsQueues.used, g_DsPriorities.used,
                         g_DsGrids.used})
        out.U32(static_cast<uint32_t>(used));
}

void VMDebug_WriteInstanceList(DebugReply& out, bool asked) {
    if (!asked || !g_RunRoom) {
        out.U32(0);
        return;
    }
    PatchedCount count(out);
    // Walks only the room's active list, so an instance that is not linked there does not appear.
    for (Instance* inst = g_RunRoom->active.head; inst; inst = Room_NextInList(inst)) {
        out.U32(static_cast<uint32_t>(inst->m_ID));
        out.U32(static_cast<uint32_t>(inst->i_objectindex));
        count.Add();
    }
    count.Finish();
}

void Debug_WriteGraphicsResourceIds(DebugReply& out, bool asked) {
    if (!asked) {
        // Two zeros, one for each of the texture and surface counts.
        out.U32(0);
        out.U32(0);
        return;
    }
    // Both count words are reserved before any entry, so they stand side by side, followed by all
    // texture ids and then the surface pairs.
    PatchedCount textures(out);
    PatchedCount surfaces(out);
    const int32_t slots = GR_Texture_Count();
    for (int32_t i = 0; i < slots; ++i) {
        const TextureSlot* slot = GR_Texture_GetEntry(i);
        if (!slot || !slot->inUse) continue;
        out.S32(i);
        textures.Add();
    }
    GR_Surface_ForEach([&](const SurfaceRecord& record) {
        out.S32(record.id);
        out.S32(record.texture);
        surfaces.Add();
    });
    textures.Finish();
    surfaces.Finish();
}

void VMDebug_WriteBreakState(DebugReply& out, int32_t flags) {
    VMExecContext* ctx = RunningContext();
    if (ctx) {
        out.U64(CodeAddress(ctx->pCode));
        out.U32(static_cast<uint32_t>(ContextPc(ctx)));
        WriteSelfOrOther(out, ctx->pSelf);
        WriteSelfOrOther(out, ctx->pOther);
        VMDebug_WriteLocals(out, VM_RunningLocals(ctx), (flags & kDebugStateLocals) != 0);
        // The full record needs both the flag and a self that is an instance; a struct as self
        // gets 0 here and is known only from the value sent above.
        if ((flags & kDebugStateSelfInstance) && ctx->pSelf && ctx->pSelf->m_Kind == OBJKIND_INSTANCE) {
            out.U32(1);
            VMDebug_WriteInstance(out, static_cast<Instance*>(ctx->pSelf));
        } else {
            out.U32(0);
        }
        VMDebug_WriteCallStack(out, ctx, (flags & kDebugStateCallStack) != 0);
    } else {
        // Takes the place of the code address and tells the reader that the whole context block is
        // missing. Running code without a buffer sends 0 instead, so the two stay distinct.
        out.U64(0xFFFFFFFFFFFFFFFFull);
    }
    // From here on the fields do not depend on running code and are sent with or without a
    // context.
    VMDebug_WriteGlobals(out, (flags & kDebugStateGlobals) != 0);
    Debug_WriteOutputText(out);
    VMDebug_WriteDSCounts(out);
    VMDebug_WriteInstanceList(out, (flags & kDebugStateInstances) != 0);
    if (flags & kDebugStateRenderStates) {
        out.U32(38);
        g_RenderStates.WriteCurrentStates(out.Buffer());
        out.U32(GR_Draw_GetColour());
        float alpha = GR_Draw_GetAlpha();
        uint32_t alphaWord;
        // Copies the bits of the float without converting the number: an alpha of 1.0 goes out as
        // 0x3F800000, not as 1.
        memcpy(&alphaWord, &alpha, 4);
        out.U32(alphaWord);
    }
    out.U32(0);
    Debug_WriteGraphicsResourceIds(out, (flags & kDebugStateGraphicsIds) != 0);
    Debug_WritePendingText(out);
}

void VMDebug_WriteRunningState(DebugReply& out, int32_t flags) {
    // Only parts that need no stopped script are sent while the game runs; flags for locals, self
    // or the call stack have no effect here.
    VMDebug_WriteGlobals(out, (flags & kDebugStateGlobals) != 0);
    VMDebug_WriteDSCounts(out);
    VMDebug_WriteInstanceList(out, (flags & kDebugStateInstances) != 0);
}
