// Result writers and setter conversions shared by the built-in variables.
#include <cmath>

#include "value/script_object.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_internal.h"

// Writes results for built-in variable getters and turns setter arguments into numbers. The
// writers drop what the result held before storing the new value; Out_Set takes over the reference
// in the value it is given, while Out_Struct and Out_Copy go through RValue_Assign.
void Out_Set(RValue* out, const RValue& value) {
    RValue_Free(out);
    *out = value;
}

bool Out_String(RValue* out, const char* text) {
    RValue_Free(out);
    RValue_CreateString(out, text ? text : "");
    out->flags = 0;
    return true;
}

bool Out_Struct(RValue* out, ScriptObject* obj) {
    if (!obj) return Out_Undefined(out);
    RValue v;
    v.obj = obj;
    v.flags = 0;
    v.kind = RVK_STRUCT;
    return Out_Copy(out, &v);
}

bool Out_Copy(RValue* out, const RValue* value) {
    RValue_Assign(out, value);
    return true;
}

double Var_Real(const RValue* value) { return RValue_Kind(value) == RVK_NUMBER ? value->real : RValue_ToReal(value); }

int32_t Round32(double d) {
    if (std::isnan(d)) return 0;
    // The range is tested after rounding and before the cast, because casting an out-of-range
    // double is undefined. 2.5 gives 2, 3.5 gives 4, and 3e9 gives INT32_MAX.
    double r = std::nearbyint(d);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int32_t Var_Round(const RValue* value) { return Round32(Var_Real(value)); }
