// Reads arbitrary text as JSON the way scripts hand it over: json_parse
// (with and without the tagged strings), json_decode and the secure map
// reader. Every value that reads must write as JSON, and that text must read
// back and write again to the same text.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json-c/json.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/builtin_support.h"
#include "data/ds_tables.h"
#include "data/json_builtins.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "value/variable_names.h"

namespace {
class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

// Runs a JSON built-in; false when it raised an error.
bool Run(const char* name, RValue* result, RValue* args, int32_t argc) {
    int32_t count = 0;
    const BuiltinFunction* record = Builtins_Find(JsonBuiltins_Table(&count), count, name);
    g_CurrentBuiltin = record;
    *result = g_undefinedRV;
    try {
        record->function(result, nullptr, nullptr, argc, args);
    } catch (const QBWFLException&) {
        RValue_Free(result);
        *result = g_undefinedRV;
        return false;
    }
    return true;
}

std::string Write(const RValue* value) {
    json_object* j = Json_FromRValue(nullptr, value);
    std::string text = json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN);
    json_object_put(j);
    return text;
}

// json_parse of a text, with or without the tagged strings; false after an error.
bool Parse(const std::string& text, bool keepTagged, RValue* out) {
    RValue args[3];
    RValue_CreateString(&args[0], text.c_str());
    args[0].flags = 0;
    args[1] = g_undefinedRV;
    args[2] = RValue_MakeBool(keepTagged);
    bool parsed = Run("json_parse", out, args, 3);
    RValue_Free(&args[0]);
    return parsed;
}

json_object* Tree(const std::string& text) {
    json_tokener* tokener = json_tokener_new_ex(kJsonMaxDepth + 1);
    json_object* tree = json_tokener_parse_ex(tokener, text.c_str(), -1);
    bool parsed = json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!parsed) abort();
    return tree;
}

// What a value writes must read back; after one more round (which turns
// integers into numbers) the JSON stays the same.
void CheckRoundTrip(const RValue* value, bool keepTagged) {
    std::string texts[3] = {Write(value)};
    for (int i = 1; i < 3; ++i) {
        RValue again;
        if (!Parse(texts[i - 1], keepTagged, &again)) abort();
        texts[i] = Write(&again);
        RValue_Free(&again);
    }
    json_object* a = Tree(texts[1]);
    json_object* b = Tree(texts[2]);
    if (!json_object_equal(a, b)) abort();
    json_object_put(a);
    json_object_put(b);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentConsole silent;
    g_ReleaseConsole = &silent;
    g_DebugConsole = &silent;
    if (size < 1 || size > (1 << 16)) return 0;
    Variable_InitTables(0, 0, 0);  // runtime errors throw, as once a game is loaded
    uint8_t mode = data[0] & 3;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    RValue result;
    switch (mode) {
        case 0:
        case 1:
            if (Parse(text, mode == 1, &result)) CheckRoundTrip(&result, mode == 1);
            RValue_Free(&result);
            break;
        case 2: {
            RValue argument;
            RValue_CreateString(&argument, text.c_str());
            argument.flags = 0;
            Run("json_decode", &result, &argument, 1);
            RValue_Free(&argument);
            if (Ref_PayloadIndex(result.i64) >= 0) {
                char* saved = nullptr;
                DsMap_ToJsonText(Ref_PayloadIndex(result.i64), &saved);
                if (!saved || DsMap_FromJsonText(saved, -1) < 0) abort();
                MemoryManager::Free(saved);
            }
            break;
        }
        default:
            DsMap_FromJsonText(text.c_str(), -1);
            break;
    }
    g_CurrentBuiltin = nullptr;
    Ds_FreeAllMaps();
    GC_FreeAllObjects();
    Variable_FreeTables();
    return 0;
}
