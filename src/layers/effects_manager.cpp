// See effects_manager.h.
#include "layers/effects_manager.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/console.h"
#include "data/builtin_support.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "graphics/shader_manager.h"
#include "layers/filter_host.h"
#include "runner/game_file.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/language_builtins.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/scripts.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// A pool entry, reused only for a request of exactly the same size. While inUse is set its age
// does not matter; after release the frame stamp decides when the surface is freed.
struct TempSurface {
    int32_t width = 0, height = 0, id = -1;
    int32_t released = -1;  // the frame counter when released; -1 never
    bool inUse = false;
};

struct Manager {
    // Owns the descriptions. FX objects keep plain pointers to them, so an entry must outlive the
    // objects made from it.
    std::unordered_map<std::string, std::unique_ptr<EffectInfo>> kinds;
    // Passed as both instances when an effect's constructor script runs; the object container
    // holds it meanwhile.
    Instance* root = nullptr;
    // Goes up by one at the end of each EffectsManager_CallStepEvents; it stamps both stepped FX
    // objects and released surfaces.
    int32_t frame = 0;
    std::vector<TempSurface> pool;
    bool initialised = false;
    int32_t serial = 0;
};
// Built on first use, so the order in which static objects are initialised does not matter.
Manager& M() {
    static Manager m;
    return m;
}

ScriptObject* s_fxPrototype = nullptr;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// ---- descriptions ----------------------------------------------------------------------------

struct JsonPut {
    // Drops the reference on the root only. Objects reached through it are borrowed and must not
    // be used after the JsonRef ends.
    void operator()(json_object* j) const { json_object_put(j); }
};
using JsonRef = std::unique_ptr<json_object, JsonPut>;

// Gives null for a missing key and also for a JSON null, which json-c represents as a null
// pointer.
json_object* Key(json_object* obj, const char* key) {
    json_object* out = nullptr;
    return json_object_object_get_ex(obj, key, &out) ? out : nullptr;
}

// A value of another type gives an empty string rather than its JSON text.
std::string TextOf(json_object* obj, const char* key) {
    json_object* v = Key(obj, key);
    const char* text = v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : nullptr;
    return text ? text : "";
}

int32_t IntOf(json_object* obj, const char* key) {
    json_object* v = Key(obj, key);
    return v ? json_object_get_int(v) : 0;
}

// Samplers go to texts and the other types to numbers, so the reader must pick the list by the
// same type.
void AppendValue(json_object* v, int32_t type, EffectValues* out) {
    switch (type) {
    case kEffectParamFloat: out->numbers.push_back(json_object_get_double(v)); break;
    case kEffectParamInt: out->numbers.push_back(json_object_get_int(v)); break;
    case kEffectParamBool: out->numbers.push_back(json_object_get_boolean(v) ? 1 : 0); break;
    case kEffectParamSampler: {
        const char* text = json_object_get_string(v);
        out->texts.push_back(text ? text : "");
        break;
    }
    default: break;
    }
}

// An array of N values, zero-filled past what the JSON gives (only zeros for
// types that do not read values); for a single value a plain JSON value.
void ReadValues(json_object* param, const char* first, const char* second, const EffectParameterInfo& p,
                bool readValues, EffectValues* out) {
    if (p.type == kEffectParamNone) return;  // a type without values
    json_object* a = Key(param, first);
    if (!a || !json_object_is_type(a, json_type_array)) a = Key(param, second);
    if (a && json_object_is_type(a, json_type_array)) {
        // Set even when readValues is false: the block then counts as given, filled with zeros or
        // empty texts.
        out->present = true;
        const size_t given = json_object_array_length(a);
        // The declared count decides the length: for count 4, [1, 0.5] becomes 1, 0.5, 0, 0, and a
        // fifth entry would be dropped.
        for (int32_t i = 0; i < p.count; ++i) {
            json_object* v = readValues && size_t(i) < given ? json_object_array_get_idx(a, size_t(i)) : nullptr;
            if (v) {
                AppendValue(v, p.type, out);
            } else if (p.type == kEffectParamSampler) {
                out->texts.emplace_back();
            } else {
                out->numbers.push_back(0);
            }
        }
        return;
    }
    // A plain value is taken only for one element that is not an array; otherwise out stays not
    // present.
    if (!readValues || p.elements != 1 || p.arraySize != 0) return;
    // The keys are tried in the reverse order here, so "default" wins over "defaults" for a plain
    // value.
    json_object* v = Key(param, second);
    if (!v) v = Key(param, first);
    if (!v) return;
    out->present = true;
    AppendValue(v, p.type, out);
}

int32_t ParameterType(const std::string& name) {
    if (name == "float") return kEffectParamFloat;
    if (name == "int") return kEffectParamInt;
    if (name == "bool") return kEffectParamBool;
    if (name == "sampler") return kEffectParamSampler;
    return kEffectParamNone;
}

// Returns false only for sizes out of range. An unknown type is accepted, but its value blocks
// stay empty. The count must be set before ReadValues, which uses it as the block length.
bool ParseParameter(json_object* obj, EffectParameterInfo* p) {
    p->name = TextOf(obj, "name");
    p->displayName = TextOf(obj, "displayname");
    if (json_object* m = Key(obj, "convertValueToTimeModulated")) p->timeModulation = float(json_object_get_double(m));
    p->type = ParameterType(TextOf(obj, "type"));
    p->elements = IntOf(obj, "elements");
    p->arraySize = IntOf(obj, "arraysize");
    // A negative count or one past the limit would make a value block of
    // any size: such a parameter is malformed.
    if (p->elements < 0 || p->arraySize < 0) return false;
    // An arraySize of 0 means no array: 4 elements with arraySize 0 give 4 values, 2 elements with
    // arraySize 8 give 16. Two 32-bit factors cannot overflow the 64-bit product.
    const int64_t count = int64_t{p->elements} * std::max<int64_t>(p->arraySize, 1);
    if (count > kMaxEffectValues) return false;
    p->count = static_cast<int32_t>(count);
    ReadValues(obj, "defaults", "default", *p, true, &p->defaults);
    const bool numeric = p->type == kEffectParamFloat || p->type == kEffectParamInt;
    ReadValues(obj, "min", "min", *p, numeric, &p->minimum);
    ReadValues(obj, "max", "max", *p, numeric, &p->maximum);
    if (p->type == kEffectParamSampler) {
        const std::string options = TextOf(obj, "options");
        size_t at = 0;
        // Splits at each bar. For "repeat|filter" the words start at 0 and 7, and after the last
        // one at becomes 14, past the size of 13, which ends the loop. Words must match exactly,
        // including case and spaces.
        while (at <= options.size()) {
            size_t bar = options.find('|', at);
            if (bar == std::string::npos) bar = options.size();
            const std::string word = options.substr(at, bar - at);
            if (word == "repeat") p->repeat = true;
            if (word == "filter") p->filter = true;
            at = bar + 1;
        }
    }
    return true;
}

// An entry already under this name is destroyed, and pointers to it end with it.
void Insert(const std::string& name, std::unique_ptr<EffectInfo> info) {
    M().kinds[name] = std::move(info);
}

// ---- FX members ------------------------------------------------------------------------------

RValue* MemberCell(ScriptObject* obj, const char* name) { return ScriptObject_GetMemberByName(obj, name); }

// Stores a copy of the value in the struct's member (its old value released).
void StoreMember(ScriptObject* obj, const char* name, const RValue& value) {
    RValue* cell = MemberCell(obj, name);
    // A member that cannot be reached is skipped without a report.
    if (!cell) return;
    GCContextScope holder(obj);
    RValue_Assign(cell, &value);
}

// The index must lie within the list that the type uses. An int loses its fraction toward zero, a
// bool becomes 0 or 1, and a sampler's text is looked up as a sprite name.
RValue Converted(int32_t type, const EffectValues& values, size_t i) {
    switch (type) {
    case kEffectParamFloat: return RValue_MakeReal(values.numbers[i]);
    case kEffectParamInt: return RValue_MakeInt32(static_cast<int32_t>(values.numbers[i]));
    case kEffectParamBool: return RValue_MakeInt32(values.numbers[i] != 0 ? 1 : 0);
    case kEffectParamSampler: return RValue_MakeInt32(Sprite_Find(values.texts[i].c_str()));
    default: return RValue_MakeUndefined();
    }
}

// The effect struct's "@@Dispose@@": its "cleanup" method, once (the
// collector runs a dispose method once).
WF_BUILTIN(F_EffectDispose) {
    if (self) EffectsManager_CallStructMethod(self, "cleanup", 0, nullptr);
}

// Builds the effect struct by calling the "@@NewWFLObject@@" builtin with the index of the script
// named in the description. Gives null when the script or the builtin is not found, or when the
// call yields anything but a struct.
ScriptObject* ConstructEffect(const EffectInfo& info) {
    const int32_t script = Script_Find(info.implementation.c_str());
    if (script < 0) return nullptr;
    int32_t id = -1;
    const BuiltinFunction* construct = Function_Lookup("@@NewWFLObject@@", &id) ? Function_Get(id) : nullptr;
    if (!construct || !construct->function) return nullptr;
    Instance* root = M().root;
    // held[0] receives the new struct and held[1] carries the script index.
    HeldValues<2> held;
    held[1] = RValue_MakeReal(script);
    construct->function(&held[0], root, root, 1, &held[1]);
    if (RValue_Kind(&held[0]) != RVK_STRUCT || !held[0].obj) return nullptr;
    ScriptObject* made = held[0].obj;
    ScriptObject* method = JS_NewNativeFunction(F_EffectDispose, 0, false);
    GCContextScope holder(made);
    ScriptObject_AddMemberObject(made, "@@Dispose@@", method, RVF_MEMBER_DEFAULT);
    // Collections run between frames: the FX object holds it long before.
    return made;
}

}  // namespace

// ---- FXObject ------------------------------------------------------------------------------------

FXObject::FXObject(ScriptObject* innerStruct, const EffectInfo* kind) : ScriptObject(0, kDefaultKindUnset) {
    // EffectsManager_AsFX tests this kind before it casts, so it must be set on each FXObject.
    m_Kind = kObjectKindFx;
    RegisterWithCollector();
    ScriptObject_SetupNativeClass(this, &s_fxPrototype, "FXObject", "FXObjectPrototype", nullptr, 0);
    inner = innerStruct;
    info = kind;
    // The collector has to be told of the reference, because inner is a plain field and not a
    // script member.
    GC_WriteBarrier(this, inner);
    Manager& m = M();
    // Goes from the largest 32-bit value back to 0, since a signed increment past it is undefined.
    m.serial = m.serial == 2147483647 ? 0 : m.serial + 1;
    serial = m.serial;
}

bool FXObject::Mark(uint32_t* bitmap, int32_t bitCount) {
    const bool marked = ScriptObject::Mark(bitmap, bitCount);
    // Nothing in the base class knows of inner, so without this step a struct held only by its FX
    // object would look unreachable.
    if (marked && inner) inner->Mark(bitmap, bitCount);
    return marked;
}

void FXObject::Free(bool keep) {
    // Only the pointer is dropped: inner is an object of the collector, which decides when it
    // dies. The next call deletes this object, so no field may be touched after it.
    inner = nullptr;
    FreeContentsAndDelete(keep, nullptr);
}

void FXObject::FreeDeferred(bool keep, GCDecrefList* list) {
    inner = nullptr;
    FreeContentsAndDelete(keep, list);
}

void FXObject::ClearWeakRefs() {
    ScriptObject::ClearWeakRefs();
    inner = nullptr;
}

// ---- kinds -----------------------------------------------------------------------------------------

bool EffectsManager_ParseEffectInfo(EffectInfo* info, const char* text) {
    // False is kept for null or unparsable text. Valid JSON that is not an object leaves the info
    // as it was and still gives true.
    if (!text) return false;
    JsonRef root(json_tokener_parse(text));
    if (!root) return false;
    if (!json_object_is_type(root.get(), json_type_object)) return true;
    info->name = TextOf(root.get(), "name");
    info->displayName = TextOf(root.get(), "displayname");
    const std::string type = TextOf(root.get(), "type");
    // Any other type text leaves the kind that the info already had.
    if (type == "filter") info->kind = kEffectKindFilter;
    else if (type == "effect") info->kind = kEffectKindEffect;
    // An effect is built by a script of its own name, a filter by a shader: the name "_filter_a"
    // gives "_filter_a_shader".
    info->implementation = info->kind == kEffectKindEffect ? info->name : info->name + "_shader";
    json_object* params = Key(root.get(), "parameters");
    if (!params || !json_object_is_type(params, json_type_array)) return true;
    const size_t n = json_object_array_length(params);
    info->parameters.clear();
    for (size_t i = 0; i < n; ++i) {
        json_object* obj = json_object_array_get_idx(params, i);
        EffectParameterInfo p;
        // A malformed parameter is left out and reported, while the others are still read.
        if (!obj || !json_object_is_type(obj, json_type_object) || !ParseParameter(obj, &p)) {
            g_DebugConsole->Output("Malformed parameter in filter/effect %s\n", info->name.c_str());
            continue;
        }
        info->parameters.push_back(std::move(p));
    }
    return true;
}

bool EffectsManager_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    // An empty chunk counts as loaded; one of 1 to 7 bytes, or without a valid body, does not.
    if (!body || !base || body < base || size < 8) return size == 0;
    uint32_t count = 0;
    std::memcpy(&count, body + 4, 4);
    // Dividing the room left avoids a product that could wrap: a size of 20 has room for (20 - 8)
    // / 4 = 3 entry offsets.
    if (count > (size - 8) / 4) return false;
    const uint64_t fileSize = g_GameFileSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        std::memcpy(&entry, body + 8 + uint64_t(i) * 4, 4);
        // The offset is counted from base, and two 4-byte offsets are read there. The sum is made
        // in 64 bits, so an offset near the 32-bit limit cannot wrap and pass.
        if (uint64_t{entry} + 8 > fileSize) return false;
        uint32_t nameOffset = 0, textOffset = 0;
        std::memcpy(&nameOffset, base + entry, 4);
        std::memcpy(&textOffset, base + entry + 4, 4);
        bool ok = true;
        const char* name = GameFile_Text(nameOffset, &ok);
        const char* text = ok ? GameFile_Text(textOffset, &ok) : nullptr;
        if (!ok) return false;
        auto info = std::make_unique<EffectInfo>();
        // A description that fails to parse is reported but still inserted, so a later lookup
        // finds it and does not go on to the global or the name prefix.
        if (!EffectsManager_ParseEffectInfo(info.get(), text))
            g_ReleaseConsole->Output("JSON parse error in the description of filter/effect %s\n", name ? name : "");
        // Filed under the chunk's name, which need not be the name inside the JSON.
        Insert(name ? name : "", std::move(info));
    }
    return true;
}

// Looks in three places in turn: the known kinds, a global variable called name + "_info", and
// last the prefix of the name itself. Whatever is made is inserted, so the next lookup gives the
// same pointer. The result is null only for a null name.
EffectInfo* EffectsManager_GetEffectInfo(const char* name) {
    if (!name) return nullptr;
    Manager& m = M();
    if (auto it = m.kinds.find(name); it != m.kinds.end()) return it->second.get();
    const std::string global = std::string(name) + "_info";
    RValue* value = g_GlobalObject ? ScriptObject_FindMemberByName(g_GlobalObject, global.c_str()) : nullptr;
    if (value && RValue_Kind(value) != RVK_UNSET) {
        // A value that is not a string gives null text, which the parser refuses, so it ends in
        // the same error as broken JSON.
        const char* text = RValue_Kind(value) == RVK_STRING ? SharedString_Text(value->str) : nullptr;
        g_DebugConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text ? text : "");
        auto info = std::make_unique<EffectInfo>();
        EffectInfo* kept = info.get();
        // Inserted before the parse, so the map already owns the info when an error is raised;
        // kept stays valid because the map holds a pointer to it.
        Insert(name, std::move(info));
        if (!EffectsManager_ParseEffectInfo(kept, text)) VM_ErrorText("JSON parse error");
        return kept;
    }
    // With no description the info has no parameters, so FX_SetParameter finds no name to accept.
    auto info = std::make_unique<EffectInfo>();
    info->name = info->displayName = name;
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
        info->kind = kEffectKindEffect;
        info->implementation = name;
    } else {
        info->kind = kEffectKindFilter;
        info->implementation = std::string(name) + "_shader";
    }
    EffectInfo* kept = info.get();
    Insert(name, std::move(info));
    return kept;
}

// Destroys the descriptions that FX objects point to through info; those objects must not be used
// with their parameters afterwards.
void EffectsManager_ClearKinds() { M().kinds.clear(); }

// ---- FX objects ------------------------------------------------------------------------------------

FXObject* EffectsManager_AsFX(const RValue* value) {
    if (!value || RValue_Kind(value) != RVK_STRUCT || !value->obj || value->obj->m_Kind != kObjectKindFx)
        return nullptr;
    return static_cast<FXObject*>(value->obj);
}

bool EffectsManager_IsFXObject(const RValue* value) { return EffectsManager_AsFX(value) != nullptr; }

ScriptObject* EffectsManager_GetEffectStruct(const RValue* value) {
    FXObject* fx = EffectsManager_AsFX(value);
    return fx ? fx->inner : nullptr;
}

// Finds the description, builds the inner object as a filter host or by script, wraps it and
// writes the declared defaults into it. Null means that the shader, script or kind was not usable.
// Nothing holds the result yet, so the caller has to store it where the collector can see it.
FXObject* EffectsManager_CreateFX(const char* name) {
    const EffectInfo* info = EffectsManager_GetEffectInfo(name);
    if (!info) return nullptr;
    ScriptObject* inner = nullptr;
    if (info->kind == kEffectKindFilter) {
        const int32_t shader = Shader_FindByName(info->implementation.c_str());
        if (shader < 0 || !Shader_Get(shader)) return nullptr;
        inner = FilterHost::Create(Shader_Get(shader), info);
    } else if (info->kind == kEffectKindEffect) {
        inner = ConstructEffect(*info);
    }
    if (!inner) return nullptr;
    auto* fx = new FXObject(inner, info);
    for (const EffectParameterInfo& p : info->parameters)
        EffectsManager_SetParameterValue(fx, p.name.c_str(), p.type, p.defaults);
    // Starts as not limited to one layer; SetLayerFX and CreateLayerEffect write the layer's own
    // choice later.
    EffectsManager_SetSingleLayer(fx, false);
    return fx;
}

void EffectsManager_SetParameterValue(FXObject* fx, const char* name, int32_t type, const EffectValues& values) {
    // Without present the description gave no values, and the member keeps what the constructor
    // put there.
    if (!fx || !fx->inner || !name || !values.present) return;
    const size_t n = type == kEffectParamSampler ? values.texts.size() : values.numbers.size();
    if (n == 0) return;
    // One value is stored plain and two or more as an array: 0.5 stays a real, while 1, 0.5, 0, 0
    // becomes an array of four.
    if (n < 2) return StoreMember(fx->inner, name, Converted(type, values, 0));
    // Holds the array while it is filled and until the member has its own reference.
    HeldValues<1> array;
    SharedArray* a = Result_SetNewArray(&array[0]);
    for (size_t i = 0; i < n; ++i) {
        const RValue v = Converted(type, values, i);
        Array_Push(a, &v);
    }
    StoreMember(fx->inner, name, array[0]);
}

void EffectsManager_SetSingleLayer(FXObject* fx, bool single) {
    if (fx && fx->inner) StoreMember(fx->inner, "wfAffectsSingleLayerOnly", RValue_MakeInt32(single ? 1 : 0));
}

// Searches the prototype chain too, so methods shared through a prototype are found. A cell that
// exists but is unset counts as missing.
RValue* EffectsManager_GetStructMember(ScriptObject* obj, const char* name) {
    if (!obj || !name) return nullptr;
    const int32_t id = Variable_FindId(name);
    if (id < 0) return nullptr;
    RValue* cell = ScriptObject_FindVarOnChain(obj, id);
    return cell && RValue_Kind(cell) != RVK_UNSET ? cell : nullptr;
}

// Returns false when the member is missing or is not a method, which lets callers treat "step",
// "cleanup" and other hooks as optional. The method's own result is discarded.
bool EffectsManager_CallStructMethod(ScriptObject* obj, const char* name, int32_t argc, RValue* args) {
    RValue* member = EffectsManager_GetStructMember(obj, name);
    if (!member || RValue_Kind(member) != RVK_STRUCT || !member->obj || member->obj->m_Kind != OBJKIND_METHOD)
        return false;
    // The call may replace the member: hold the method while it runs.
    HeldValues<2> held;
    ObjectModel_CopyValueRef(&held[0], member);
    JS_CallValue(obj, &held[1], &held[0], argc, args);
    return true;
}

const EffectParameterInfo* FX_FindParameter(const FXObject* fx, const char* name) {
    if (!fx || !fx->info || !name) return nullptr;
    for (const EffectParameterInfo& p : fx->info->parameters)
        if (p.name == name) return &p;
    return nullptr;
}

// Only names in the description are answered: other members of the inner struct, such as the
// single-layer flag, are refused unless declared there.
bool FX_GetParameter(FXObject* fx, const char* name, RValue* out) {
    if (!fx || !fx->inner || !FX_FindParameter(fx, name)) return false;
    RValue* cell = MemberCell(fx->inner, name);
    if (!cell) return false;
    Result_Copy(out, cell);
    return true;
}

// value is dereferenced without a test, so it must not be null; its type is not compared with the
// declared one.
bool FX_SetParameter(FXObject* fx, const char* name, const RValue* value) {
    if (!fx || !fx->inner || !FX_FindParameter(fx, name)) return false;
    StoreMember(fx->inner, name, *value);
    return true;
}

namespace {
ScriptObject* s_parameterPrototype = nullptr;

WF_BUILTIN(F_EffectParametersToString) { JS_Object_ToString(result, self); }

ScriptObject* ParameterPrototype() {
    if (s_parameterPrototype) return s_parameterPrototype;
    RValue holder;
    ScriptObject* proto = RValue_NewStruct(&holder);
    proto->m_pClassName = "[[EffectParameterObject]]";
    ScriptObject_AddMemberObject(proto, "toString", JS_NewNativeFunction(F_EffectParametersToString, 0, false),
                                 RVF_MEMBER_DEFAULT);
    // The container keeps the prototype alive between calls, when no parameter struct may be using
    // it.
    ObjectContainer_Add(proto);
    s_parameterPrototype = proto;
    // The static pointer is cleared when all objects are freed; otherwise the next call would
    // return a dead prototype.
    GC_ForgetOnFreeAll(&s_parameterPrototype);
    return proto;
}
}  // namespace

// Fills a new struct with the current values, so storing another value in one of its members does
// not reach the effect. Parameters that are unset are left out, and out stays untouched when the
// result is false.
bool FX_GetParameters(FXObject* fx, RValue* out) {
    if (!fx || !fx->inner || !fx->info || fx->info->parameters.empty()) return false;
    ScriptObject* s = RValue_NewStruct(out);
    s->m_pPrototype = ParameterPrototype();
    GC_WriteBarrier(s, s->m_pPrototype);
    s->m_pClassName = "EffectParameterObject";
    for (const EffectParameterInfo& p : fx->info->parameters) {
        RValue* cell = EffectsManager_GetStructMember(fx->inner, p.name.c_str());
        if (cell) StoreMember(s, p.name.c_str(), *cell);
    }
    return true;
}

// Goes by the declared names: other members of values are ignored, and a parameter that values
// lacks keeps its present value.
bool FX_SetParameters(FXObject* fx, ScriptObject* values) {
    if (!fx || !fx->inner || !fx->info || !values || fx->info->parameters.empty()) return false;
    for (const EffectParameterInfo& p : fx->info->parameters)
        if (RValue* cell = EffectsManager_GetStructMember(values, p.name.c_str())) StoreMember(fx->inner, p.name.c_str(), *cell);
    return true;
}

// ---- layers and rooms ----------------------------------------------------------------------------

void EffectsManager_SetLayerEffect(RoomLayer* layer, const RValue& value) {
    if (layer) layer->fxValue.Set(value);
}

namespace {

void SetLayerFX(CRoom* room, RoomLayer* layer, FXObject* fx, bool single) {
    RValue value;
    value.obj = fx;
    value.flags = 0;
    value.kind = RVK_STRUCT;
    // The layer takes the object first, so it is held before the later steps. Adding the layer's
    // id to the room is what lets the step and hook passes find it.
    EffectsManager_SetLayerEffect(layer, value);
    Room_AddEffectLayer(room, layer->id);
    EffectsManager_SetSingleLayer(fx, single);
}

bool NamedEffectLayer(const RoomLayer& layer) {
    return StartsWith(layer.name.c_str(), "effect_") || StartsWith(layer.name.c_str(), "filter_");
}

// An effect set on the layer comes first; only without one can the layer's name choose it.
void CreateLayerEffect(CRoom* room, RoomLayer* layer) {
    if (layer->hasEffect) {
        FXObject* fx = EffectsManager_CreateFX(layer->effect.name.c_str());
        if (!fx) return;
        // Held by the layer before the parameters make arrays that may collect.
        SetLayerFX(room, layer, fx, layer->effect.singleLayer);
        for (const LayerEffectParameter& p : layer->effect.parameters) {
            EffectValues values;
            values.present = true;
            // Both lists are filled, and the type passed below decides which one is read. Numbers
            // go in as reals, whatever type the description declares.
            values.numbers.assign(p.numbers.begin(), p.numbers.end());
            values.texts = p.texts;
            EffectsManager_SetParameterValue(fx, p.name.c_str(),
                                             p.valueType == 4 ? kEffectParamSampler : kEffectParamFloat, values);
        }
        // The flag is an ordinary member of the effect struct, so a parameter of the same name
        // would have replaced it; written again, the layer's setting wins.
        EffectsManager_SetSingleLayer(fx, layer->effect.singleLayer);
        return;
    }
    // A layer that already has an FX value keeps it, so running this twice does not replace the
    // effect.
    if (!NamedEffectLayer(*layer) || RValue_Kind(&layer->fxValue.Get()) != RVK_UNDEFINED) return;
    // A layer called "filter_a" asks for "_filter_a", which without a description means the shader
    // "_filter_a_shader".
    if (FXObject* fx = EffectsManager_CreateFX(("_" + layer->name).c_str())) SetLayerFX(room, layer, fx, false);
}

void CreateRoomEffects() {
    for (int32_t r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Get(r);
        if (!room) continue;
        for (RoomLayer& layer : room->layers.layers) {
            // Looked up here as well because CreateLayerEffect returns early for a layer with an
            // FX value; this way its kind is still registered.
            if (!layer.hasEffect && NamedEffectLayer(layer)) EffectsManager_GetEffectInfo(("_" + layer.name).c_str());
            CreateLayerEffect(room, &layer);
        }
    }
}

void ReleaseRoot() {
    Manager& m = M();
    // The container may be gone or may have dropped the instance already. Removing it only ends
    // the hold; the instance is not deleted here.
    if (m.root && g_ObjectContainer && ObjectContainer_Contains(m.root)) ObjectContainer_Remove(m.root);
    m.root = nullptr;
}

void ClearRoomEffects(CRoom* room) {
    if (!room) return;
    // The list holds ids, and a layer may have gone since its id was added. It is cleared only
    // after the loop that reads it.
    for (int32_t id : room->effectLayers)
        if (RoomLayer* layer = Layers_FindById(&room->layers, id))
            EffectsManager_SetLayerEffect(layer, RValue_MakeUndefined());
    Room_ClearEffectLayers(room);
}

}  // namespace

void EffectsManager_Init() {
    Manager& m = M();
    ReleaseRoot();
    if (g_ObjectContainer) {
        // Has to exist before CreateRoomEffects, whose effect scripts run with it.
        m.root = new Instance(0, -1, false, 0, 0);
        ObjectContainer_Add(m.root);
    }
    CreateRoomEffects();
    m.initialised = true;
}

void EffectsManager_Cleanup() {
    Manager& m = M();
    for (int32_t r = 0; r < Room_Count(); ++r) ClearRoomEffects(Room_Get(r));
    // Done apart from the table's rooms, since the running room need not be one of them.
    ClearRoomEffects(g_RunRoom);
    ReleaseRoot();
    // Frees surfaces still in use as well, so ids handed out earlier are no longer valid. The
    // descriptions stay until EffectsManager_ClearKinds.
    for (const TempSurface& t : m.pool)
        if (GR_Surface_Exists(t.id)) GR_Surface_Free(t.id, false);
    m.pool.clear();
    m.initialised = false;
}

bool EffectsManager_Initialised() { return M().initialised; }
Instance* EffectsManager_RootInstance() { return M().root; }
int32_t EffectsManager_FrameCounter() { return M().frame; }

void EffectsManager_CallStepEvents(CRoom* room) {
    Manager& m = M();
    if (!room) room = g_RunRoom;
    if (room) {
        // A copy, because a step script may add or remove effect layers while the loop runs.
        const std::vector<int32_t> ids = room->effectLayers;
        for (int32_t id : ids) {
            RoomLayer* layer = Layers_FindById(&room->layers, id);
            if (!layer) continue;
            // A request to switch the effect on or off takes hold here, even on a hidden layer, so
            // it does not change between two steps.
            layer->fxEnabled = layer->fxEnableRequested;
            FXObject* fx = EffectsManager_AsFX(&layer->fxValue.Get());
            // The frame stamp makes an FX object shared by several layers step once per frame,
            // from the first layer that is visible and enabled.
            if (!layer->visible || !layer->fxEnabled || !fx || fx->lastStepped == m.frame) continue;
            fx->lastStepped = m.frame;
            // The step may take the FX object off its layer: hold it meanwhile.
            HeldValues<1> held;
            ObjectModel_CopyValueRef(&held[0], &layer->fxValue.Get());
            if (fx->inner) EffectsManager_CallStructMethod(fx->inner, "step", 0, nullptr);
        }
    }
    // A released surface lives through the frame it was released in and the next.
    std::vector<TempSurface>& pool = m.pool;
    for (size_t i = 0; i < pool.size();) {
        const TempSurface& t = pool[i];
        const bool exists = GR_Surface_Exists(t.id);
        // A surface released in frame 10 passes at 10 and 11 and is freed in the pass of frame 12.
        // One that no longer exists leaves the pool even while marked in use.
        if (exists && (t.inUse || m.frame - t.released <= 1)) {
            ++i;
            continue;
        }
        if (exists) GR_Surface_Free(t.id, false);
        // The last entry fills the gap and i stays where it is, so the moved entry is tested next.
        pool[i] = pool.back();
        pool.pop_back();
    }
    // Counted after the pool pass, and also when there is no room, so released surfaces still age.
    ++m.frame;
}

// Calls the named method on each effect layer's struct. Unlike the step pass it looks neither at
// fxEnabled nor at the frame stamp, so an object on two layers is called twice.
void EffectsManager_CallLayerEffectEvent(const char* hook, CRoom* room, bool visibleOnly) {
    if (!room) room = g_RunRoom;
    if (!room) return;
    const std::vector<int32_t> ids = room->effectLayers;
    for (int32_t id : ids) {
        // Found afresh for each id, since the call before may have changed the room's layers.
        RoomLayer* layer = Layers_FindById(&room->layers, id);
        if (!layer || (visibleOnly && !layer->visible)) continue;
        FXObject* fx = EffectsManager_AsFX(&layer->fxValue.Get());
        if (!fx || !fx->inner) continue;
        // Keeps the FX object alive if its own method takes it off the layer.
        HeldValues<1> held;
        ObjectModel_CopyValueRef(&held[0], &layer->fxValue.Get());
        EffectsManager_CallStructMethod(fx->inner, hook, 0, nullptr);
    }
}

// ---- temporary surfaces ----------------------------------------------------------------------------

int32_t EffectsManager_AcquireTempSurface(int32_t width, int32_t height) {
    Manager& m = M();
    for (TempSurface& t : m.pool) {
        // A free entry whose surface was destroyed elsewhere is passed over; the next step pass
        // removes it.
        if (t.inUse || t.width != width || t.height != height || !GR_Surface_Exists(t.id)) continue;
        t.inUse = true;
        return t.id;
    }
    const int32_t id = GR_Surface_Create(width, height, -1, kSurfaceFormatRGBA8);
    // Marked in use from the start: the caller has to hand the id back through
    // EffectsManager_ReleaseTempSurface, or the surface stays until cleanup.
    m.pool.push_back({width, height, id, -1, true});
    return id;
}

// Frees nothing: the entry becomes available again at once, and the frame stamp starts its wait
// for removal. A second release of the same id only logs a warning.
void EffectsManager_ReleaseTempSurface(int32_t id) {
    Manager& m = M();
    for (TempSurface& t : m.pool) {
        if (t.id != id || !t.inUse) continue;
        t.inUse = false;
        t.released = m.frame;
        return;
    }
    g_DebugConsole->Output("Warning: temporary surface %d released while not in use\n", static_cast<int>(id));
}

// Counts released surfaces that still wait to be reused or freed, not just those in use.
int32_t EffectsManager_TempSurfaceCount() { return static_cast<int32_t>(M().pool.size()); }
