// The base record of script objects: entered in the collector's object table
// for its whole life.
#include "core/script_object.h"

#include "core/gc_barrier.h"
#include "core/rvalue.h"

ScriptObject::ScriptObject(int32_t kind) : m_Kind(kind) { GC_RegisterObject(this); }

ScriptObject::~ScriptObject() { GC_UnregisterObject(this); }

void ScriptObject::Free(bool) { delete this; }

// Until structs carry members there is no "toString" to call.
bool Struct_CallToString(ScriptObject*, RValue*) { return false; }

// Until structs carry members, ToNumber of a struct has no primitive to use.
int Struct_ToNumber(ScriptObject*, RValue* out) {
    *out = RValue_MakeReal(0.0);
    return 1;
}
