// A fixture for the ds_map built-ins called from code the three ways a call
// by number takes (builtin_call_ways.h): a map of the test's own, reached by
// the_map(), and the programs that set and look up its keys.
#pragma once

#include <cstdio>
#include <string>

#include "data/ds_builtins.h"
#include "data/ds_tables.h"
#include "value/builtin_registry.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "builtin_call_ways.h"

class DsMapWaysFixture : public BuiltinCallWays {
protected:
    // The map the test made, -1 for none.
    static inline int32_t s_dsWaysMap = -1;
    // the_map(): its plain handle.
    static void F_DsWaysTheMap(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
        *result = RValue_MakeRef(REFID_DS_MAP, s_dsWaysMap);
    }
    void RegisterBuiltins() override {
        Ds_InitFunctions();
        Function_Register("the_map", F_DsWaysTheMap, 0);
    }
    void TearDown() override {
        if (s_dsWaysMap >= 0) DsMap_DestroyByIndex(s_dsWaysMap);
        s_dsWaysMap = -1;
        BuiltinCallWays::TearDown();
    }
    static void NewMap() {
        if (s_dsWaysMap >= 0) DsMap_DestroyByIndex(s_dsWaysMap);
        s_dsWaysMap = DsMap_CreateWithEntries(0);
    }
    static const char* WayName(Way way) { return way == kCommon ? "common" : way == kGeneral ? "general" : "handler"; }

    // ds_map_set(the_map, key, value); the arguments pushed last first.
    static std::string Set(const std::string& key, const std::string& value) {
        return value + key + Call("the_map", 0) + Call("ds_map_set", 3) + "popnull.v\n";
    }
    static std::string Find(const std::string& key) { return key + Call("the_map", 0) + Call("ds_map_find_value", 2); }
    static std::string Exists(const std::string& key) { return key + Call("the_map", 0) + Call("ds_map_exists", 2); }
    static std::string Int64(int n) { return "push.l " + std::to_string(n) + "\nconv.l.v\n"; }
    static std::string Int32(int n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
    static std::string Real(double d) {
        char text[64];
        std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
        return text;
    }

    // The found value as text (the value released).
    static std::string Describe(RValue r) {
        std::string text;
        switch (RValue_Kind(&r)) {
            case RVK_NUMBER: {
                char n[32];
                std::snprintf(n, sizeof n, "%g", r.real);
                text = n;
                break;
            }
            case RVK_STRING: text = std::string("s:") + SharedString_Text(r.str); break;
            case RVK_STRUCT: text = "struct"; break;
            case RVK_UNDEFINED: text = "undefined"; break;
            case RVK_INT64: text = "int64:" + std::to_string(r.i64); break;
            case RVK_BOOL: text = r.real != 0 ? "true" : "false"; break;
            default: text = "kind " + std::to_string(RValue_Kind(&r));
        }
        RValue_Free(&r);
        return text;
    }
};
