/*
 * Turns a ds_map into JSON text, and JSON text into new ds_maps, by way of a json-c tree. Writing
 * goes back and forth between FromDsMap and FromValue for nested maps, lists and arrays, with a
 * depth count and a visited set that cut cycles off as null. Reading goes from ToDsMap and
 * ToDsList through ToDsEntry, which makes nested containers and marks the values that name them,
 * and ToDsValue, which turns tagged strings back into special values. The two entry points hold
 * the ds lock during the walk and release the tree afterwards.
 */
#include "data/ds_json.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/builtin_registry.h"
#include "core/memory_manager.h"
#include "core/shared_array.h"
#include "core/shared_string.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"

namespace {

// Nested containers deeper than this are written as null (the reader's own
// limit is json-c's default nesting depth).
constexpr int kMaxWriteDepth = 512;

json_object* FromDsMap(CDS_Map* map, int depth);
json_object* FromValue(const RValue* v, int depth);

// The caller has already put the container in the visited set. json_object_array_add takes over
// the element's reference, and a null element stands for JSON null.
json_object* FromArray(const RValue* elements, int32_t count, int depth) {
    json_object* array = json_object_new_array();
    for (int32_t i = 0; i < count; ++i) json_object_array_add(array, FromValue(&elements[i], depth + 1));
    return array;
}

// The tagged text of a typed reference. Assets are written by index until
// their names can be looked up from here.
std::string RefText(int64_t payload) {
    const uint32_t type = Ref_PayloadType(payload);
    std::string text = std::string("@ref ") + Ref_TypeName(type);
    // The type's top byte picks the group. References of other groups get no "(index)" and read
    // back as undefined, since ParseRef needs the parenthesis.
    switch (type & 0xFF000000u) {
        case REFGROUP_ASSET:
        case REFGROUP_DATA_STRUCTURE:
        case REFGROUP_RUNTIME_OBJECT:
        case REFGROUP_RESOURCE:
            text += "(" + std::to_string(Ref_PayloadIndex(payload)) + ")";
            break;
        default:
            break;
    }
    return text;
}

json_object* FromValue(const RValue* v, int depth) {
    // A nested list or array costs one level but a nested map two, as both FromValue and FromDsMap
    // add one: a map inside the root map is reached at depth 1 and its values at 3.
    if (depth > kMaxWriteDepth) return nullptr;
    // Marks are tested before the kind, since a marked value is a number holding the container's
    // index and would otherwise be written as that number.
    if (v->kind & DS_MARK_MAP) {
        CDS_Map* map = Ds_MarkedMap(v);
        return map && !VisitedSet_Contains(map) ? FromDsMap(map, depth + 1) : nullptr;
    }
    if (v->kind & DS_MARK_LIST) {
        CDS_List* list = Ds_MarkedList(v);
        if (!list || VisitedSet_Contains(list)) return nullptr;
        // The list stays in the set just while its elements are written, so a list inside itself
        // becomes null, yet one named twice side by side is written out both times.
        VisitedSet_Add(list);
        json_object* array = FromArray(list->GetItem(0), list->Size(), depth);
        VisitedSet_Remove(list);
        return array;
    }
    switch (RValue_Kind(v)) {
        case RVK_NUMBER:
            if (std::isnan(v->real)) return json_object_new_string("@@nan$$");
            if (std::isinf(v->real)) return json_object_new_string(v->real > 0 ? "@@infinity$$" : "@@-infinity$$");
            return json_object_new_double(v->real);
        case RVK_STRING: {
            const char* text = SharedString_Text(v->str);
            return json_object_new_string(text ? text : "");
        }
        case RVK_ARRAY: {
            SharedArray* a = v->array;
            if (!a || VisitedSet_Contains(a)) return nullptr;
            VisitedSet_Add(a);
            json_object* array = FromArray(a->elements, a->length, depth);
            VisitedSet_Remove(a);
            return array;
        }
        case RVK_PTR: {
            if (!v->ptr) return nullptr;
            char text[32];
            snprintf(text, sizeof text, "%p", v->ptr);
            return json_object_new_string(text);
        }
        case RVK_INT32:
            return json_object_new_int(v->i32);
        case RVK_INT64: {
            int64_t a = v->i64;
            if (a >= -0x7FFFFFFF && a <= 0x7FFFFFFE) return json_object_new_int(static_cast<int32_t>(a));
            double d = static_cast<double>(a);
            // The range test must come before the cast back: INT64_MAX rounds up to 2^63 as a
            // double, which does not fit in int64_t. The comparison then admits exact values
            // alone; 2^53 + 1 rounds to 2^53, fails, and is written in hex as 20000000000001.
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == a)
                return json_object_new_double(d);
            char text[48];
            snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", static_cast<uint64_t>(a));
            return json_object_new_string(text);
        }
        case RVK_BOOL:
            return json_object_new_boolean(v->real != 0.0);
        case RVK_REF:
            return json_object_new_string(RefText(v->i64).c_str());
        default:  // undefined, structs (members are not reachable here yet) and the rest
            return nullptr;
    }
}

// The member name of a key: its text, or its text form.
std::string KeyName(const RValue* key) {
    if (RValue_Kind(key) == RVK_STRING) {
        const char* text = SharedString_Text(key->str);
        if (text) return text;
    }
    int32_t capacity = 64;
    char* buffer = static_cast<char*>(MEM_ALLOC(capacity));
    char* cursor = buffer;
    buffer[0] = '\0';
    // The call gets the addresses of buffer and capacity so that it can move to a larger block;
    // the name must therefore be read from buffer afterwards, and that pointer freed.
    RValue_AppendText(&cursor, &buffer, &capacity, key);
    std::string name = buffer;
    MEM_FREE(buffer);
    return name;
}

json_object* FromDsMap(CDS_Map* map, int depth) {
    json_object* object = json_object_new_object();
    VisitedSet_Add(map);
    map->ForEach([&](DsMapEntry* e) {
        // The object takes over the member. Keys with equal text forms share one name, and json-c
        // then keeps the later value.
        json_object_object_add(object, KeyName(&e->key).c_str(), FromValue(&e->value, depth + 1));
    });
    VisitedSet_Remove(map);
    return object;
}

// ---- reading ----------------------------------------------------------------------------

int32_t ToDsMap(json_object* object);
int32_t ToDsList(json_object* array);

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool EndsWith(const char* text, const char* suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// "@ref <type>(<index>)": a reference to a data structure, run-time object or
// resource by index, or to an asset by name (or by index, the form written
// here while asset names are out of reach); a reference to a ds container
// that does not exist reads as undefined.
RValue ParseRef(const char* text) {
    // The 5 skips "@ref ". Text without "(" gives undefined; without ")" the rest of the text is
    // taken as the name or index.
    const char* open = strchr(text + 5, '(');
    if (!open) return g_undefinedRV;
    const char* close = strchr(open, ')');
    std::string typeName(text + 5, open);
    std::string inner(open + 1, close ? close : open + strlen(open));
    const uint32_t type = Ref_TypeIdFromName(typeName.c_str());
    switch (type & 0xFF000000u) {
        case REFGROUP_ASSET: {
            RValue asset;
            // Names are tried first, so an asset whose name is a number wins over that index. A
            // name found under another type than the text states gives undefined, and the index is
            // not tried.
            if (Asset_MakeRefFromName(inner.c_str(), &asset)) return Ref_PayloadType(asset.i64) == type ? asset : g_undefinedRV;
            char* end;
            long index = strtol(inner.c_str(), &end, 10);
            // strtol must use up the whole text: "12" is index 12, while "12a" and an empty text
            // give undefined.
            return !inner.empty() && *end == '\0' ? RValue_MakeRef(type, static_cast<int32_t>(index)) : g_undefinedRV;
        }
        case REFGROUP_DATA_STRUCTURE: {
            const int32_t index = atoi(inner.c_str());
            bool exists = false;
            switch (type) {
                case REFID_DS_LIST: exists = g_DsLists.Get(index); break;
                case REFID_DS_MAP: exists = g_DsMaps.Get(index); break;
                case REFID_DS_GRID: exists = g_DsGrids.Get(index); break;
                case REFID_DS_QUEUE: exists = g_DsQueues.Get(index); break;
                case REFID_DS_STACK: exists = g_DsStacks.Get(index); break;
                case REFID_DS_PRIORITY: exists = g_DsPriorities.Get(index); break;
                default: break;
            }
            return exists ? RValue_MakeRef(type, index) : g_undefinedRV;
        }
        case REFGROUP_RUNTIME_OBJECT:
        case REFGROUP_RESOURCE:
            return RValue_MakeRef(type, atoi(inner.c_str()));
        default:
            return g_undefinedRV;
    }
}

// A JSON scalar as a ds value (the caller releases it).
RValue ToDsValue(json_object* j) {
    switch (json_object_get_type(j)) {
        case json_type_boolean: return RValue_MakeReal(json_object_get_boolean(j) ? 1.0 : 0.0);
        case json_type_double: return RValue_MakeReal(json_object_get_double(j));
        case json_type_int: return RValue_MakeReal(json_object_get_int(j));
        case json_type_string: {
            const char* text = json_object_get_string(j);
            if (StartsWith(text, "@ref ")) return ParseRef(text);
            if (strcmp(text, "@@nan$$") == 0) return RValue_MakeReal(NAN);
            if (strcmp(text, "@@infinity$$") == 0) return RValue_MakeReal(INFINITY);
            if (strcmp(text, "@@-infinity$$") == 0) return RValue_MakeReal(-INFINITY);
            unsigned long long bits;
            // The prefix and suffix take 10 characters, so a greater length means something stands
            // between them; %llx then stops at the "$". A text that misses a condition stays an
            // ordinary string.
            if (StartsWith(text, "@i64@") && strlen(text) > 10 && EndsWith(text, "$i64$") &&
                sscanf(text, "@i64@%llx", &bits) == 1)
                return RValue_MakeInt64(static_cast<int64_t>(bits));
            RValue v;
            v.flags = 0;
            RValue_CreateString(&v, text);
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
            v = RValue_MakeReal(ToDsMap(j));
            // The mark needs the identity found at the map's index, so ToDsMap must have put the
            // map in its table first.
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

int32_t ToDsMap(json_object* object) {
    auto* map = new CDS_Map();
    json_object_object_foreach(object, name, member) {
        RValue key, value = ToDsEntry(member);
        key.flags = 0;
        RValue_CreateString(&key, name);
        map->Add(&key, &value);
        // The map has stored its own key and value by now, so these two local holds are released
        // whether or not Add took them.
        RValue_Free(&key);
        RValue_Free(&value);
    }
    return g_DsMaps.Add(map);
}

int32_t ToDsList(json_object* array) {
    auto* list = new CDS_List();
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        RValue value = ToDsEntry(json_object_array_get_idx(array, i));
        list->Add(&value);
        RValue_Free(&value);
    }
    return g_DsLists.Add(list);
}

}  // namespace

bool DsJson_MapToText(int32_t mapIndex, std::string* text) {
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(mapIndex);
    if (!map) return false;
    json_object* object = FromDsMap(map, 0);
    *text = json_object_to_json_string(object);
    // The JSON text belongs to object, so it is copied into *text before the tree is released.
    json_object_put(object);
    return true;
}

int32_t DsJson_MapFromText(const char* text) {
    // A null pointer, text that does not parse and the bare JSON word null all give a null root,
    // and so -1.
    json_object* root = text ? json_tokener_parse(text) : nullptr;
    if (!root) return -1;
    int32_t index = -1;
    if (json_object_get_type(root) == json_type_object) {
        DsLockGuard lock;
        index = ToDsMap(root);
    }
    json_object_put(root);
    return index;
}
