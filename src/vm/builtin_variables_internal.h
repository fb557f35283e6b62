// What the built-in variable files share: result writers, the conversions of
// the setters, and the registration rows.
#pragma once

#include <cmath>
#include <cstdint>

#include "value/instance.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"

// ---- results (out holds a value; it is released first) ----------------------------------

void Out_Set(RValue* out, const RValue& value);
inline bool Out_Real(RValue* out, double d) { Out_Set(out, RValue_MakeReal(d)); return true; }
inline bool Out_Flag(RValue* out, bool on) { return Out_Real(out, on ? 1.0 : 0.0); }
inline bool Out_Ref(RValue* out, uint32_t type, int32_t index) { Out_Set(out, RValue_MakeRef(type, index)); return true; }
inline bool Out_Undefined(RValue* out) { Out_Set(out, g_undefinedRV); return true; }
// A new string holding a copy of the text (null: the empty string).
bool Out_String(RValue* out, const char* text);
// A struct value of the object, or undefined for null.
bool Out_Struct(RValue* out, ScriptObject* obj);
// A copy of a value, with references.
bool Out_Copy(RValue* out, const RValue* value);

// ---- setter conversions ---------------------------------------------------------------------

// The value as a real (RValue_ToReal for other kinds).
double Var_Real(const RValue* value);
// Rounded to the nearest integer, ties to even, saturated to 32 bits (NaN: 0).
int32_t Var_Round(const RValue* value);
int32_t Round32(double d);
// Flag from the value: true when the rounded value is above 0.
inline bool Var_Flag(const RValue* value) { return Var_Round(value) > 0; }
// Converted to a 32-bit float and rounded to an integer, ties to even.
inline float Var_RoundFloat(const RValue* value) { return std::nearbyint(static_cast<float>(Var_Real(value))); }

// An index into the room's eight backgrounds or views: 0..7, anything else 0.
inline int32_t SlotIndex(int32_t index) { return index >= 0 && index < 8 ? index : 0; }

inline Instance* AsInstance(ScriptObject* self) {
    return self && self->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(self) : nullptr;
}

// ---- registration -------------------------------------------------------------------------------

struct BuiltinVariableRow {
    const char* name;
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;
};

template <int N>
void Variables_AddRows(const BuiltinVariableRow (&rows)[N]) {
    for (const BuiltinVariableRow& row : rows) Variable_BuiltIn_Add(row.name, row.getter, row.setter);
}

// The engine-wide rows kept beside the input, score, clock and directory
// state (registered in the fixed order by Variable_BuiltIn_RegisterGlobal).
const BuiltinVariableRow* GlobalVariables_EngineRows(int32_t* count);

// Frees the variable flag table (registry shutdown).
void VariableFlags_Free();
