// CFont::SetEffects and CFont::GetEffects: the SDF effect settings of a font
// as a script struct, one key per setting.
#include <algorithm>
#include <string>

#include "draw/font.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/variable_slots.h"

namespace {

// The kind picks the C++ type used to reach the field: float, uint32_t or bool. It must agree with
// the member's declared type, because Field casts a raw offset and the compiler cannot check the
// match.
enum class Kind { kFloat, kColour, kFlag };

struct EffectKey {
    const char* name;  // colours: the name up to "Colour"
    Kind kind;
    float low, high;   // low > high: no range
    size_t offset;
};

// offsetof lets the members of FontEffectSettings be reordered without touching the table.
#define WF_KEY(name, kind, low, high, field) {name, kind, low, high, offsetof(FontEffectSettings, field)}
// Row order decides the order in which GetEffects adds members; SetEffects does not depend on it.
const EffectKey kKeys[] = {
    WF_KEY("thickness", Kind::kFloat, -32, 32, thickness),
    WF_KEY("core", Kind::kColour, 1, 0, coreColour),
    WF_KEY("coreAlpha", Kind::kFloat, 0, 1, coreAlpha),
    WF_KEY("glowEnable", Kind::kFlag, 1, 0, glowEnable),
    WF_KEY("glowStart", Kind::kFloat, 0, 64, glowStart),
    WF_KEY("glowEnd", Kind::kFloat, 0, 64, glowEnd),
    WF_KEY("glow", Kind::kColour, 1, 0, glowColour),
    WF_KEY("glowAlpha", Kind::kFloat, 0, 1, glowAlpha),
    WF_KEY("outlineEnable", Kind::kFlag, 1, 0, outlineEnable),
    WF_KEY("outlineDistance", Kind::kFloat, 0, 64, outlineDistance),
    WF_KEY("outline", Kind::kColour, 1, 0, outlineColour),
    WF_KEY("outlineAlpha", Kind::kFloat, 0, 1, outlineAlpha),
    WF_KEY("dropShadowEnable", Kind::kFlag, 1, 0, dropShadowEnable),
    WF_KEY("dropShadowSoftness", Kind::kFloat, 0, 64, dropShadowSoftness),
    WF_KEY("dropShadowOffsetX", Kind::kFloat, 1, 0, dropShadowOffsetX),
    WF_KEY("dropShadowOffsetY", Kind::kFloat, 1, 0, dropShadowOffsetY),
    WF_KEY("dropShadow", Kind::kColour, 1, 0, dropShadowColour),
    WF_KEY("dropShadowAlpha", Kind::kFloat, 0, 1, dropShadowAlpha),
};
#undef WF_KEY

template <typename T>
T& Field(FontEffectSettings& e, size_t offset) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&e) + offset);
}
template <typename T>
const T& Field(const FontEffectSettings& e, size_t offset) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&e) + offset);
}

}  // namespace

// Works as a partial update: a setting whose key is absent keeps its present value, and a null
// struct changes nothing.
void CFont::SetEffects(ScriptObject* settings) {
    if (!settings) return;
    for (const EffectKey& k : kKeys) {
        RValue* v = nullptr;
        // An undefined value counts as absent too, so assigning undefined to a key does not reset
        // the setting.
        auto held = [](const RValue* cell) {
            return cell && RValue_Kind(cell) != RVK_UNSET && RValue_Kind(cell) != RVK_UNDEFINED;
        };
        if (k.kind == Kind::kColour) {
            // For "core" this tries "coreColour" and then "coreColor"; when both are held, the
            // first wins.
            v = ScriptObject_FindMemberByName(settings, (std::string(k.name) + "Colour").c_str());
            if (!held(v)) v = ScriptObject_FindMemberByName(settings, (std::string(k.name) + "Color").c_str());
        } else {
            v = ScriptObject_FindMemberByName(settings, k.name);
        }
        // Names the struct does not hold read as unset cells.
        if (!held(v)) continue;
        switch (k.kind) {
            case Kind::kFloat: {
                float f = Arg_ReadFloat(v, 0);
                // The test is needed because std::clamp is undefined when low exceeds high, as in
                // the rows without a range. A glowEnd of 100 becomes 64, a thickness of -40
                // becomes -32, and dropShadowOffsetX passes unchanged.
                if (k.low <= k.high) f = std::clamp(f, k.low, k.high);
                Field<float>(effects, k.offset) = f;
                break;
            }
            // All 32 bits are stored, with no mask applied to the top byte.
            case Kind::kColour: Field<uint32_t>(effects, k.offset) = Arg_ReadUInt32(v, 0); break;
            case Kind::kFlag: Field<bool>(effects, k.offset) = Arg_ReadBool(v, 0); break;
        }
    }
}

void CFont::GetEffects(RValue* out) const {
    ScriptObject* obj = RValue_NewStruct(out);
    ObjectModel_InitPlainStruct(obj);
    for (const EffectKey& k : kKeys) {
        switch (k.kind) {
            case Kind::kFloat:
                ScriptObject_AddMemberReal(obj, k.name, Field<float>(effects, k.offset), RVF_MEMBER_DEFAULT);
                break;
            case Kind::kColour:
                // The colour goes out as an unsigned number, so the default 0xFFFFFFFF reads as
                // 4294967295 and not as -1.
                ScriptObject_AddMemberReal(obj, (std::string(k.name) + "Colour").c_str(),
                                           Field<uint32_t>(effects, k.offset), RVF_MEMBER_DEFAULT);
                break;
            case Kind::kFlag:
                ScriptObject_AddMemberBool(obj, k.name, Field<bool>(effects, k.offset), RVF_MEMBER_DEFAULT);
                break;
        }
    }
}
