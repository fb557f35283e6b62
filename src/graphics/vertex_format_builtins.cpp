// The vertex-format built-ins: one format at most is under construction;
// each add appends an element at the stride so far, and "vertex_format_end"
// registers it under the next id and gives a typed reference to it.
#include <iterator>

#include "graphics/vertex_batch.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"

namespace {
// The same tag goes into the reference that "vertex_format_end" returns and into the reads of
// "vertex_format_delete" and "vertex_format_get_info", so the three must keep sharing it.
constexpr uint32_t kVertexFormatRefType = 0x8000003;

// Owned here from begin until end hands it to VertexFormat_Register or
// VertexFormat_AbandonConstruction deletes it. Null means that no format is under construction.
VertexFormat* s_building = nullptr;
// The bit the next element gets. It moves left by one with each add, and 0 means that all 32 bits
// are used up.
int32_t s_nextBit = 1;

// The checks every add makes: a format under construction with element bits left.
bool CanAdd(const char* builtin) {
    if (!s_building) {
        VM_Error("%s(): haven't started a new format.", builtin);
        return false;
    }
    // The 32nd element gets the top bit, which is negative as an int32_t, so the test is for 0 and
    // not for a positive value. The 33rd add is the first one refused.
    if (s_nextBit == 0) {
        VM_Error("%s(): Too many elements", builtin);
        return false;
    }
    return true;
}

void Add(const char* builtin, int32_t type, int32_t usage) {
    if (!CanAdd(builtin)) return;
    VertexFormat_AddElement(s_building, type, usage, s_nextBit);
    // Shifting as unsigned keeps the move into and out of the top bit well defined: 0x80000000
    // becomes 0, which CanAdd takes as full.
    s_nextBit = static_cast<int32_t>(static_cast<uint32_t>(s_nextBit) << 1);
}

WF_BUILTIN(F_VertexFormatBegin) {
    *result = RValue_MakeReal(-1);
    if (argc != 0) {
        VM_Error("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (s_building) {
        VM_Error("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    s_building = new VertexFormat();
    // End leaves the bit where the last format stopped, so each new format has to start again at
    // 1.
    s_nextBit = 1;
}

WF_BUILTIN(F_VertexFormatDelete) {
    VertexFormat_Delete(static_cast<int32_t>(Arg_ReadRef(args, 0, kVertexFormatRefType, 0)));
}

WF_BUILTIN(F_VertexFormatEnd) {
    if (!s_building) {
        VM_Error("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    const int32_t id = VertexFormat_Register(s_building);
    // Letting go of the pointer allows the next begin, and keeps VertexFormat_AbandonConstruction
    // from deleting a format that was already handed over.
    s_building = nullptr;
    *result = RValue_MakeRef(kVertexFormatRefType, id);
}

// The fixed adds pass type, then usage. Both positions share usage 1 and differ only in type, 2 or
// 3.
WF_BUILTIN(F_AddPosition) { Add("vertex_format_add_position", 2, 1); }
WF_BUILTIN(F_AddPosition3D) { Add("vertex_format_add_position_3d", 3, 1); }
WF_BUILTIN(F_AddColour) { Add("vertex_format_add_colour", 5, 2); }
WF_BUILTIN(F_AddNormal) { Add("vertex_format_add_normal", 3, 3); }
WF_BUILTIN(F_AddTexcoord) { Add("vertex_format_add_textcoord", 2, 4); }

WF_BUILTIN(F_AddCustom) {
    const int32_t type = Arg_ReadInt32(args, 0), usage = Arg_ReadInt32(args, 1);
    // Both ranges are checked before Add looks for a format under construction, so a bad type is
    // reported even when none was begun.
    if (type < 1 || type > 6) {
        VM_Error("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        VM_Error("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Usages 5 and 6 are stored as 4, the usage of the texcoord add: type 3 with usage 5 becomes
    // an element of type 3 and usage 4, and "vertex_format_get_info" then reports 4.
    Add("vertex_format_add_custom", type, usage == 5 || usage == 6 ? 4 : usage);
}
ScriptObject* NewStruct() {
    ScriptObject* s = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    ObjectModel_InitPlainStruct(s);
    return s;
}

// A struct of "stride", "num_elements" and "elements" (each with "usage",
// "type", "size" and "offset"); nothing is written for an unknown format.
WF_BUILTIN(F_VertexFormatGetInfo) {
    const VertexFormat* f = VertexFormat_Get(static_cast<int32_t>(Arg_ReadRef(args, 0, kVertexFormatRefType, 0)));
    if (!f) return;
    ScriptObject* info = NewStruct();
    ScriptObject_AddMemberReal(info, "stride", f->stride, 0);
    ScriptObject_AddMemberReal(info, "num_elements", static_cast<double>(f->elements.size()), 0);
    RValue elements{};
    elements.array = Array_Create();
    elements.flags = 0;
    elements.kind = RVK_ARRAY;
    for (size_t i = 0; i < f->elements.size(); ++i) {
        const VertexElement& e = f->elements[i];
        ScriptObject* element = NewStruct();
        ScriptObject_AddMemberReal(element, "usage", e.usage, 0);
        ScriptObject_AddMemberReal(element, "type", e.type, 0);
        ScriptObject_AddMemberReal(element, "size", VertexFormat_TypeSize(e.type), 0);
        ScriptObject_AddMemberReal(element, "offset", e.offset, 0);
        RValue value{};
        value.obj = element;
        value.flags = 0;
        value.kind = RVK_STRUCT;
        Array_Push(elements.array, &value);
    }
    ScriptObject_AddMemberValue(info, "elements", &elements, 0);
    // Ends the local's hold on the array, and must come after the member is added, since the array
    // has to be alive at that point.
    RValue_Free(&elements);
    result->obj = info;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

constexpr BuiltinFunction kBuiltins[] = {
    {"vertex_format_begin", F_VertexFormatBegin, 0},
    {"vertex_format_delete", F_VertexFormatDelete, 1},
    {"vertex_format_end", F_VertexFormatEnd, 0},
    {"vertex_format_add_position", F_AddPosition, 0},
    {"vertex_format_add_position_3d", F_AddPosition3D, 0},
    {"vertex_format_add_colour", F_AddColour, 0},
    {"vertex_format_add_color", F_AddColour, 0},
    {"vertex_format_add_normal", F_AddNormal, 0},
    {"vertex_format_add_textcoord", F_AddTexcoord, 0},
    {"vertex_format_add_texcoord", F_AddTexcoord, 0},
    {"vertex_format_add_custom", F_AddCustom, 2},
    {"vertex_format_get_info", F_VertexFormatGetInfo, 1},
};
}  // namespace

void VertexFormat_RegisterBuiltins() {
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}

// Returns to the state before any begin, so a half-built format can't block the next one. Calling
// it with nothing under construction is harmless, as deleting null does nothing.
void VertexFormat_AbandonConstruction() {
    delete s_building;
    s_building = nullptr;
    s_nextBit = 1;
}
