// JSON built-ins. One writer serves script values and ds containers; every
// value it visits sits in a collector-visible held array while it is being
// written, because a filter may edit the containers being written or run a
// collection. Containers met again inside themselves are written as null.
#include "data/json_builtins.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "data/ds_value.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {

// The member id that marks a function's static struct as initialised.
constexpr int32_t kReservedMemberId = 99999;

struct JsonPut {
    void operator()(json_object* j) const { json_object_put(j); }
};
using JsonRef = std::unique_ptr<json_object, JsonPut>;

// The state of the conversion under way, saved and restored around every
// entry so that a filter or reviver may convert JSON itself.
struct JsonState {
    const RValue* filter = nullptr;
    const RValue* reviver = nullptr;
    bool keepTagged = false;
    bool unwinding = false;     // a script exception is unwinding: stop at once
    HeldArray* held = nullptr;  // the values being written
};
JsonState s_state;
std::string s_lastError;

class StateScope {
public:
    explicit StateScope(const JsonState& next) : m_saved(s_state) { s_state = next; }
    ~StateScope() { s_state = m_saved; }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
    JsonState m_saved;
};

// A container in the set of those being turned into text, for the scope.
class Visiting {
public:
    explicit Visiting(const void* p) : m_p(p) { VisitedSet_Add(p); }
    ~Visiting() { VisitedSet_Remove(m_p); }
    Visiting(const Visiting&) = delete;
    Visiting& operator=(const Visiting&) = delete;

private:
    const void* m_p;
};

// Releases the held values pushed after it was made.
class HeldMark {
public:
    explicit HeldMark(HeldArray& held) : m_held(held), m_size(held.Size()) {}
    ~HeldMark() {
        while (m_held.Size() > m_size) m_held.Pop();
    }
    HeldMark(const HeldMark&) = delete;
    HeldMark& operator=(const HeldMark&) = delete;
    int32_t Base() const { return m_size; }

private:
    HeldArray& m_held;
    int32_t m_size;
};

// Calls a filter or reviver on the global struct with (key, copy of value);
// true with its result in *value, false when it was not called.
bool CallHook(const RValue* hook, const char* key, RValue* result, const RValue* value) {
    if (!hook || !ScriptCall_IsCallable(hook)) return false;
    HeldValues<3> call;
    Result_SetText(&call[1], key ? key : "");
    Result_Copy(&call[2], value);
    int status = ScriptCall_Invoke(g_GlobalObject, g_GlobalObject, &call[0], hook, 2, &call[1]);
    if (status == SCRIPT_CALL_UNWINDING) s_state.unwinding = true;
    if (status != SCRIPT_CALL_DONE) return false;
    *result = call[0];
    call[0] = g_undefinedRV;
    return true;
}

std::string IndexKey(int32_t i) { return std::to_string(i); }

// ---- writing ---------------------------------------------------------------------------------

json_object* Write(const char* key, const RValue* value, int depth);

// The tagged text of a typed reference.
std::string RefText(int64_t payload) {
    uint32_t type = Ref_PayloadType(payload);
    int32_t index = Ref_PayloadIndex(payload);
    std::string text = std::string("@ref ") + Ref_TypeName(type);
    switch (type & 0xFF000000u) {
        case REFGROUP_ASSET: {
            const char* name = Ref_AssetName(index, static_cast<int32_t>(type & 0xFFFFFF));
            return text + "(" + (name ? name : "") + ")";
        }
        case REFGROUP_DATA_STRUCTURE:
        case REFGROUP_RUNTIME_OBJECT:
        case REFGROUP_RESOURCE:
            return text + "(" + std::to_string(index) + ")";
        default:
            return text;
    }
}

// Writes the held values [from, from + count) as a JSON array.
json_object* WriteHeldArray(int32_t from, int32_t count, int depth) {
    JsonRef array(json_object_new_array());
    for (int32_t k = 0; k < count && !s_state.unwinding; ++k)
        json_object_array_add(array.get(), Write(IndexKey(k).c_str(), s_state.held->At(from + k), depth + 1));
    return array.release();
}

// Writes named held values as a JSON object.
json_object* WriteHeldMembers(const std::vector<std::string>& names, int32_t from, int depth) {
    JsonRef object(json_object_new_object());
    for (size_t k = 0; k < names.size() && !s_state.unwinding; ++k) {
        const char* name = names[k].c_str();
        json_object_object_add(object.get(), name, Write(name, s_state.held->At(from + static_cast<int32_t>(k)), depth + 1));
    }
    return object.release();
}

json_object* WriteArray(SharedArray* a, int depth) {
    Visiting visiting(a);
    HeldMark mark(*s_state.held);
    s_state.held->PushAll(a->elements, a->length);
    return WriteHeldArray(mark.Base(), a->length, depth);
}

json_object* WriteDsList(CDS_List* list, int depth) {
    Visiting visiting(list);
    HeldMark mark(*s_state.held);
    int32_t count = list->Size();
    for (int32_t i = 0; i < count; ++i) s_state.held->Push(list->GetItem(i));
    return WriteHeldArray(mark.Base(), count, depth);
}

// The member name of a map key: its text, or its text form.
std::string KeyName(const RValue* key) {
    if (RValue_Kind(key) == RVK_STRING && SharedString_Text(key->str)) return SharedString_Text(key->str);
    return ValueText(*key, 64).text();
}

json_object* WriteDsMap(CDS_Map* map, int depth) {
    Visiting visiting(map);
    HeldMark mark(*s_state.held);
    std::vector<std::string> names;
    map->ForEach([&](DsMapEntry* e) {
        names.push_back(KeyName(&e->key));
        s_state.held->Push(&e->value);
    });
    return WriteHeldMembers(names, mark.Base(), depth);
}

// The struct's own members, then its prototypes', each in the order of its
// member map: not unset, no method, not the reserved member, each name once;
// read as a member read (native getters run).
json_object* WriteStruct(ScriptObject* obj, int depth) {
    Visiting visiting(obj);
    HeldMark mark(*s_state.held);
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    int links = 0;
    for (ScriptObject* o = obj; o && links < 256; o = o->m_pPrototype, ++links) {
        if (!o->m_pMembers) continue;
        o->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
            if (!cell || id == kReservedMemberId || RValue_Kind(cell) == RVK_UNSET || ObjectModel_IsCallable(cell)) return;
            const char* name = Variable_GetName(0, id);
            if (!name || !seen.insert(name).second) return;
            HeldValues<1> value;
            Variable_Read(&value[0], cell, obj, kArrayIndexNone);
            names.push_back(name);
            s_state.held->Push(&value[0]);
        });
    }
    return WriteHeldMembers(names, mark.Base(), depth);
}

json_object* WriteInt64(int64_t a) {
    if (a >= -0x7FFFFFFF && a <= 0x7FFFFFFE) return json_object_new_int(static_cast<int32_t>(a));
    double d = static_cast<double>(a);
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == a)
        return json_object_new_double(d);
    char text[48];
    snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", static_cast<uint64_t>(a));
    return json_object_new_string(text);
}

// depth: the containers around the value; one at kJsonMaxDepth is written as null.
json_object* Write(const char* key, const RValue* value, int depth) {
    if (s_state.unwinding) return nullptr;
    HeldArray& held = *s_state.held;
    HeldMark mark(held);
    held.Push(value);
    RValue filtered;
    if (CallHook(s_state.filter, key, &filtered, held.At(mark.Base()))) {
        held.Set(mark.Base(), &filtered);
        RValue_Free(&filtered);
    }
    if (s_state.unwinding) return nullptr;
    // Copied out: the writes below may move the held values.
    const RValue v = *held.At(mark.Base());
    bool roomForContainer = depth < kJsonMaxDepth;
    // A nested mark is followed only to the container it was made for: one
    // that took over a freed slot since is not part of this map.
    if (v.kind & DS_MARK_MAP) {
        CDS_Map* map = Ds_MarkedMap(&v);
        return roomForContainer && map && !VisitedSet_Contains(map) ? WriteDsMap(map, depth) : nullptr;
    }
    if (v.kind & DS_MARK_LIST) {
        CDS_List* list = Ds_MarkedList(&v);
        return roomForContainer && list && !VisitedSet_Contains(list) ? WriteDsList(list, depth) : nullptr;
    }
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER:
            if (std::isnan(v.real)) return json_object_new_string("@@nan$$");
            if (std::isinf(v.real)) return json_object_new_string(v.real > 0 ? "@@infinity$$" : "@@-infinity$$");
            return json_object_new_double(v.real);
        case RVK_STRING: {
            const char* text = SharedString_Text(v.str);
            return json_object_new_string(text ? text : "");
        }
        case RVK_ARRAY:
            return roomForContainer && v.array && !VisitedSet_Contains(v.array) ? WriteArray(v.array, depth) : nullptr;
        case RVK_PTR: {
            if (!v.ptr) return nullptr;
            char text[32];
            snprintf(text, sizeof text, "%p", v.ptr);
            return json_object_new_string(text);
        }
        case RVK_STRUCT:
            return roomForContainer && v.obj && !VisitedSet_Contains(v.obj) ? WriteStruct(v.obj, depth) : nullptr;
        case RVK_INT32:
            return json_object_new_int(v.i32);
        case RVK_INT64:
            return WriteInt64(v.i64);
        case RVK_BOOL:
            return json_object_new_boolean(v.real != 0.0);
        case RVK_REF:
            return json_object_new_string(RefText(v.i64).c_str());
        default:  // undefined, vec3, vec4, matrix, accessor, null, iterator
            return nullptr;
    }
}

// Runs a writer with a held array for its values (and the current filter).
template <typename F>
json_object* WithHeldValues(F write) {
    std::optional<HeldArray> local;
    HeldArray* saved = s_state.held;
    if (!s_state.held) s_state.held = &local.emplace();
    struct Restore {
        HeldArray* saved;
        ~Restore() { s_state.held = saved; }
    } restore{saved};
    DsLockGuard lock;
    return write();
}

// The JSON text of a tree (flags 0 plain, 2 pretty) as a new string result.
void SetJsonText(RValue* result, json_object* j, int flags) {
    JsonRef owned(j);
    Result_SetText(result, json_object_to_json_string_ext(j, flags));
}

// ---- reading -------------------------------------------------------------------------------------

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool EndsWith(const char* text, const char* suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// Parses a whole text with the nesting cap. False after an error (its
// description kept); true with the tree, which is null for JSON null.
bool ParseText(const char* text, JsonRef* tree) {
    // json-c counts a value inside the innermost container as one more level.
    json_tokener* tokener = json_tokener_new_ex(kJsonMaxDepth + 1);
    if (!tokener) return false;
    json_object* parsed = json_tokener_parse_ex(tokener, text, -1);
    json_tokener_error error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    if (error != json_tokener_success) {
        if (parsed) json_object_put(parsed);
        s_lastError = json_tokener_error_desc(error);
        return false;
    }
    tree->reset(parsed);
    return true;
}

// "@ref <type>(<name or index>)": an asset by name (of the type's kind), a
// container, run-time object or resource by index; valid references only.
RValue ParseRef(const char* text) {
    const char* open = strchr(text + 5, '(');
    if (!open) return g_undefinedRV;
    const char* close = strchr(open, ')');
    std::string typeName(text + 5, open);
    std::string inner(open + 1, close ? close : open + strlen(open));
    uint32_t type = Ref_TypeIdFromName(typeName.c_str());
    int32_t index;
    switch (type & 0xFF000000u) {
        case REFGROUP_ASSET: {
            RValue asset;
            if (!Asset_MakeRefFromName(inner.c_str(), &asset) || Ref_PayloadType(asset.i64) != type) return g_undefinedRV;
            index = Ref_PayloadIndex(asset.i64);
            break;
        }
        case REFGROUP_DATA_STRUCTURE:
        case REFGROUP_RUNTIME_OBJECT:
        case REFGROUP_RESOURCE:
            index = atoi(inner.c_str());
            break;
        default:
            return g_undefinedRV;
    }
    return Ref_IsValid(type, index) ? RValue_MakeRef(type, index) : g_undefinedRV;
}

// The value of a tagged text, written into *out; false when the text is no
// tag the readers know (it is then an ordinary string). A malformed int64
// tag leaves *out as it was.
bool ReadTag(const char* text, RValue* out, bool strictInt64) {
    if (text[0] != '@') return false;
    if (StartsWith(text, "@ref ")) {
        *out = ParseRef(text);
        return true;
    }
    if (StartsWith(text, "@i64@")) {
        unsigned long long bits;
        if (strlen(text) >= 11 && EndsWith(text, "$i64$") && sscanf(text, "@i64@%llx", &bits) == 1) {
            *out = RValue_MakeInt64(static_cast<int64_t>(bits));
            return true;
        }
        return strictInt64;
    }
    if (strcmp(text, "@@nan$$") == 0) *out = RValue_MakeReal(std::nan(""));
    else if (strcmp(text, "@@infinity$$") == 0) *out = RValue_MakeReal(INFINITY);
    else if (strcmp(text, "@@-infinity$$") == 0) *out = RValue_MakeReal(-INFINITY);
    else return false;
    return true;
}

// Converts a JSON value into *out (which holds the default for a malformed
// int64 tag), then lets the reviver replace it.
void Read(const char* key, json_object* j, RValue* out) {
    if (s_state.unwinding) return;
    switch (json_object_get_type(j)) {
        case json_type_null:
            RValue_Free(out);
            *out = g_undefinedRV;
            break;
        case json_type_boolean:
            *out = RValue_MakeBool(json_object_get_boolean(j));
            break;
        case json_type_double:
            *out = RValue_MakeReal(json_object_get_double(j));
            break;
        case json_type_int: {
            int64_t i = json_object_get_int64(j);
            *out = i > -2147483648LL && i < 2147483648LL ? RValue_MakeReal(static_cast<double>(i)) : RValue_MakeInt64(i);
            break;
        }
        case json_type_string: {
            const char* text = json_object_get_string(j);
            if (s_state.keepTagged || !ReadTag(text, out, true)) {
                RValue_Free(out);
                Result_SetText(out, text, json_object_get_string_len(j));
            }
            break;
        }
        case json_type_object: {
            HeldValues<1> made;
            ScriptObject* obj = RValue_NewStruct(&made[0]);
            ObjectModel_InitPlainStruct(obj);
            KeepAlive keep(obj);
            json_object_object_foreach(j, name, member) {
                HeldValues<1> value;
                value[0] = RValue_MakeReal(0);
                Read(name, member, &value[0]);
                if (s_state.unwinding) return;
                ScriptObject_AddMemberValue(obj, name, &value[0], RVF_MEMBER_DEFAULT);
            }
            RValue_Free(out);
            *out = made[0];
            made[0] = g_undefinedRV;
            break;
        }
        case json_type_array: {
            size_t n = json_object_array_length(j);
            if (n > static_cast<size_t>(kArrayMaxLength)) {
                VM_Error("%s :: array of %zu elements is longer than %d", Function_CurrentName(g_CurrentBuiltin), n,
                         kArrayMaxLength);
                return;
            }
            HeldValues<1> made;
            SharedArray* a = Result_SetNewArray(&made[0]);
            KeepAlive keep(a->object);
            Array_SetLength(a, static_cast<int32_t>(n));
            // From the last element to the first.
            for (size_t k = n; k-- > 0;) {
                HeldValues<1> value;
                value[0] = RValue_MakeReal(0);
                Read(IndexKey(static_cast<int32_t>(k)).c_str(), json_object_array_get_idx(j, k), &value[0]);
                if (s_state.unwinding) return;
                if (k < static_cast<size_t>(a->length)) {
                    GCContextScope holder(a->object);
                    RValue_Assign(&a->elements[k], &value[0]);
                }
            }
            RValue_Free(out);
            *out = made[0];
            made[0] = g_undefinedRV;
            break;
        }
    }
    RValue revived;
    if (CallHook(s_state.reviver, key, &revived, out)) {
        RValue_Free(out);
        *out = revived;
    }
}

// ---- ds containers from JSON ----------------------------------------------------------------------

int32_t ToDsMap(json_object* object, CDS_Map* into);
int32_t ToDsList(json_object* array);

// A JSON scalar as a ds value: booleans and numbers as numbers (integers
// through json-c's 32-bit reading), tags as their values.
RValue ToDsValue(json_object* j) {
    switch (json_object_get_type(j)) {
        case json_type_boolean: return RValue_MakeReal(json_object_get_boolean(j) ? 1 : 0);
        case json_type_double: return RValue_MakeReal(json_object_get_double(j));
        case json_type_int: return RValue_MakeReal(json_object_get_int(j));
        case json_type_string: {
            RValue v = g_undefinedRV;
            const char* text = json_object_get_string(j);
            if (!ReadTag(text, &v, false)) Result_SetText(&v, text, json_object_get_string_len(j));
            return v;
        }
        default: return g_undefinedRV;
    }
}

// A member or element: nested objects and arrays become marked containers.
RValue ToDsEntry(json_object* j) {
    RValue v;
    switch (json_object_get_type(j)) {
        case json_type_object:
            v = RValue_MakeReal(ToDsMap(j, nullptr));
            Ds_SetMark(&v, DS_MARK_MAP, Ds_IdentityAt(DS_MARK_MAP, static_cast<int32_t>(v.real)));
            return v;
        case json_type_array:
            v = RValue_MakeReal(ToDsList(j));
            Ds_SetMark(&v, DS_MARK_LIST, Ds_IdentityAt(DS_MARK_LIST, static_cast<int32_t>(v.real)));
            return v;
        default:
            return ToDsValue(j);
    }
}

// Adds the members to the map (a new one when into is null); gives its index.
int32_t ToDsMap(json_object* object, CDS_Map* into) {
    CDS_Map* map = into ? into : new CDS_Map();
    int32_t index = into ? -1 : g_DsMaps.Add(map);
    json_object_object_foreach(object, name, member) {
        HeldValues<2> pair;
        Result_SetText(&pair[0], name);
        pair[1] = ToDsEntry(member);
        map->Add(&pair[0], &pair[1]);
    }
    return index;
}

int32_t ToDsList(json_object* array) {
    auto* list = new CDS_List();
    int32_t index = g_DsLists.Add(list);
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        HeldValues<1> value;
        value[0] = ToDsEntry(json_object_array_get_idx(array, i));
        list->Add(&value[0]);
    }
    return index;
}

// ---- the built-ins --------------------------------------------------------------------------------

int JsonFlags(RValue* args, int32_t argc, int32_t position) {
    return argc > position && Arg_ReadBool(args, position) ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
}

void F_JsonEncode(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    RValue_CreateString(result, nullptr);
    result->flags = 0;
    if (argc < 1) return;
    int32_t index = Arg_ReadInt32(args, 0);
    int flags = JsonFlags(args, argc, 1);
    StateScope state({});
    json_object* j = WithHeldValues([&]() -> json_object* {
        CDS_Map* map = g_DsMaps.Get(index);
        return map ? WriteDsMap(map, 0) : nullptr;
    });
    if (!j) return;
    RValue_Free(result);
    SetJsonText(result, j, flags);
}

void F_JsonStringify(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1) return VM_Error("json_stringify expects a parameter");
    int flags = JsonFlags(args, argc, 1);
    JsonState next;
    next.filter = argc > 2 ? &args[2] : nullptr;
    StateScope state(next);
    json_object* j = WithHeldValues([&] { return Write("", &args[0], 0); });
    if (s_state.unwinding) {
        json_object_put(j);
        return;
    }
    SetJsonText(result, j, flags);
}

void F_JsonParse(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc < 1 || RValue_Kind(&args[0]) != RVK_STRING) return VM_Error("json_parse : expects a string argument");
    const char* text = SharedString_Text(args[0].str);
    if (!text) return;
    JsonState next;
    next.reviver = argc > 1 && RValue_Kind(&args[1]) != RVK_UNDEFINED ? &args[1] : nullptr;
    next.keepTagged = argc > 2 && Arg_ReadBool(args, 2);
    StateScope state(next);
    JsonRef tree;
    if (!ParseText(text, &tree)) return VM_Error("JSON parse error : %s", s_lastError.c_str());
    Read("", tree.get(), result);
}

RValue DsMapRef(int32_t index) { return RValue_MakeRef(REFID_DS_MAP, index); }

void F_JsonDecode(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = DsMapRef(-1);
    const char* text = argc > 0 && RValue_Kind(&args[0]) == RVK_STRING ? SharedString_Text(args[0].str) : nullptr;
    if (!text) return;
    JsonRef tree;
    DsLockGuard lock;
    if (ParseText(text, &tree) && tree) {
        if (json_object_get_type(tree.get()) != json_type_object) {
            JsonRef wrapper(json_object_new_object());
            json_object_object_add(wrapper.get(), "default", tree.release());
            tree = std::move(wrapper);
        }
        *result = DsMapRef(ToDsMap(tree.get(), nullptr));
        return;
    }
    // Text that is not JSON is kept whole under "default".
    auto* map = new CDS_Map();
    int32_t index = g_DsMaps.Add(map);
    HeldValues<2> pair;
    Result_SetText(&pair[0], "default");
    Result_SetText(&pair[1], text);
    map->Add(&pair[0], &pair[1]);
    *result = DsMapRef(index);
}

const BuiltinFunction kTable[] = {
    {"json_encode", F_JsonEncode, -1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, -1},
    {"json_parse", F_JsonParse, 1},
};

}  // namespace

json_object* Json_FromRValue(const char* key, const RValue* value) {
    return WithHeldValues([&] { return Write(key ? key : "", value, 0); });
}

bool Json_ParseString(RValue* out, const char* text) {
    *out = g_undefinedRV;
    if (!text) return true;
    StateScope state({});
    JsonRef tree;
    if (!ParseText(text, &tree)) return false;
    Read("", tree.get(), out);
    return true;
}

bool Json_ParseTree(const char* text, json_object** tree) {
    *tree = nullptr;
    if (!text) return false;
    JsonRef parsed;
    if (!ParseText(text, &parsed)) return false;
    *tree = parsed.release();
    return true;
}

void Json_ToRValue(json_object* j, RValue* out) {
    *out = RValue_MakeReal(0);
    StateScope state({});
    Read("", j, out);
}

const char* Json_LastError() { return s_lastError.c_str(); }

void DsMap_ToJsonText(int32_t mapIndex, char** text) {
    StateScope state({});
    json_object* j = WithHeldValues([&]() -> json_object* {
        CDS_Map* map = g_DsMaps.Get(mapIndex);
        return map ? WriteDsMap(map, 0) : nullptr;
    });
    if (!j) return;
    JsonRef owned(j);
    MemoryManager::Free(*text);
    *text = MemoryManager::StrDup(json_object_to_json_string(j));
}

int32_t DsMap_FromJsonText(const char* text, int32_t mapIndex) {
    JsonRef tree;
    if (!text || !ParseText(text, &tree) || !tree || json_object_get_type(tree.get()) != json_type_object) return -1;
    DsLockGuard lock;
    if (mapIndex < 0) return ToDsMap(tree.get(), nullptr);
    if (CDS_Map* map = g_DsMaps.Get(mapIndex)) ToDsMap(tree.get(), map);
    return -1;
}

const BuiltinFunction* JsonBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    return kTable;
}
