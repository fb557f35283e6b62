// The map look-ups a call instruction runs in place (its own entry of the
// threaded loop) against the same calls on the general way and the
// debugging loop's handler: the same results, errors, lines and releases,
// and the handler's way whenever the look-up's common case does not hold.
#include <atomic>
#include <string>
#include <thread>

#include "data/ds_builtins.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "value/builtin_registry.h"
#include "value/shared_string.h"
#include "vm/threaded_builtin_forms.h"
#include "builtin_call_ways.h"

namespace {

int32_t s_formsMap = -1;

// form_map(): the plain handle of the map the test made.
void F_FormsTheMap(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeRef(REFID_DS_MAP, s_formsMap);
}
// A replacement of the look-up: always 99.
void F_FormsReplacement(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeReal(99); }

class DsMapEntryForms : public BuiltinCallWays {
protected:
    void RegisterBuiltins() override {
        Ds_InitFunctions();
        Function_Register("form_map", F_FormsTheMap, 0);
    }
    void TearDown() override {
        if (s_formsMap >= 0) DsMap_DestroyByIndex(s_formsMap);
        s_formsMap = -1;
        BuiltinCallWays::TearDown();
    }
    // A map whose keys 0 to 39 are numbers in its dense part (the look-up
    // index needs more than a few entries), each holding its key.
    static void NewMap() {
        if (s_formsMap >= 0) DsMap_DestroyByIndex(s_formsMap);
        s_formsMap = DsMap_CreateWithEntries(0);
        std::string program;
        for (int i = 0; i < 40; ++i) program += Set(Real(i), Real(i));
        RValue r = Run(program + "exit");
        RValue_Free(&r);
    }
    static std::string Real(double d) {
        char text[64];
        std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
        return text;
    }
    static std::string Set(const std::string& key, const std::string& value) {
        return value + key + Call("form_map", 0) + Call("ds_map_set", 3) + "popnull.v\n";
    }
    static std::string Find(const std::string& key) { return key + Call("form_map", 0) + Call("ds_map_find_value", 2); }
    static std::string Exists(const std::string& key) { return key + Call("form_map", 0) + Call("ds_map_exists", 2); }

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
            case RVK_BOOL: text = r.real != 0 ? "true" : "false"; break;
            default: text = "kind " + std::to_string(RValue_Kind(&r));
        }
        RValue_Free(&r);
        return text;
    }
    static const char* WayName(Way way) { return way == kCommon ? "entry" : way == kGeneral ? "general" : "debugging"; }
};

TEST_F(DsMapEntryForms, TheCallsOfTheLookUpsBecomeTheirEntries) {
    NewMap();
    const std::string text = Find(Real(3)) + "popnull.v\n" + Exists(Real(3)) + "popnull.v\n" + Real(1) + Real(2) +
                             Call("form_map", 0) + Call("ds_map_set", 3) + "ret.v";
    auto code = Asm_MakeCode(text);
    ASSERT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
    const VMPrepared* p = code->buffer->m_pPrepared;
    int32_t finds = 0, exists = 0, general = 0;
    for (int32_t i = 0; i < p->count; ++i) {
        finds += p->handlers[i].handler == DoCallBuiltinForm<VM_FORM_DS_MAP_FIND_VALUE>;
        exists += p->handlers[i].handler == DoCallBuiltinForm<VM_FORM_DS_MAP_EXISTS>;
        general += p->handlers[i].handler == DoCallBuiltin;
    }
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(general, 4);  // form_map three times and ds_map_set
}

TEST_F(DsMapEntryForms, EveryWayFindsWhatTheGeneralWayFinds) {
    // The leak checker finds a string or struct that a way kept.
    struct Row {
        const char* name;
        std::string program;
        const char* expected;
    } rows[] = {
        {"a number at a dense key", Set(Real(3), Real(2.5)) + Find(Real(3)), "2.5"},
        {"a string value", Set(Real(4), Text("text")) + Find(Real(4)), "s:text"},
        {"a struct value", Set(Real(5), Call("@@NewObject@@", 0)) + Find(Real(5)), "struct"},
        {"a bool value", Set(Real(6), "push.b 1\nconv.b.v\n") + Find(Real(6)), "true"},
        {"a sparse key", Set(Real(1e6), Real(7)) + Find(Real(1e6)), "7"},
        {"a string key (released)", Set(Text("k"), Real(8)) + Find(Text("k")), "8"},
        {"a missing key", Find(Real(500)), "undefined"},
        {"a fraction", Find(Real(3.5)), "undefined"},
        {"a negative key", Set(Real(-2), Real(12)) + Find(Real(-2)), "12"},
        {"a key in the dense part exists", Exists(Real(9)), "1"},
        {"a sparse key exists", Set(Real(1e6), Real(7)) + Exists(Real(1e6)), "1"},
        {"a string key exists", Set(Text("k"), Real(8)) + Exists(Text("k")), "1"},
        {"a missing key does not", Exists(Real(500)), "0"},
        {"a struct key (released) does not", Exists(Call("@@NewObject@@", 0)), "0"},
    };
    for (const Row& row : rows)
        for (Way way : kWays) {
            NewMap();
            EXPECT_EQ(Describe(RunWay(way, row.program + "ret.v")), row.expected) << row.name << ", " << WayName(way);
        }
}

TEST_F(DsMapEntryForms, ErrorsKeepTheHandlersMessageAndTheCallsLine) {
    const char* source = "m = 1;\nds_map_find_value(m, 3);\n";
    struct Row {
        const char* name;
        std::string handle;
        const char* builtin;
    } rows[] = {
        {"a handle past the table", Real(40), "ds_map_find_value"},
        {"a destroyed map", "DESTROYED", "ds_map_find_value"},
        {"a handle past the table", Real(40), "ds_map_exists"},
        {"a string for a handle", Text("map"), "ds_map_exists"},
    };
    for (const Row& row : rows) {
        std::string messages[3];
        for (Way way : kWays) {
            SCOPED_TRACE(std::string(row.name) + ", " + WayName(way));
            NewMap();
            std::string handle = row.handle;
            if (handle == "DESTROYED") {
                const int32_t gone = DsMap_CreateWithEntries(0);
                DsMap_DestroyByIndex(gone);
                handle = Real(gone);
            }
            const Raised raised =
                RunRaising(way, Real(3) + handle + "at:\n" + Call(row.builtin, 2) + "exit", source);
            EXPECT_FALSE(raised.message.empty());
            EXPECT_EQ(raised.line, 2);
            messages[way] = raised.message;
        }
        EXPECT_EQ(messages[kCommon], messages[kHandler]) << row.name;
        EXPECT_EQ(messages[kGeneral], messages[kHandler]) << row.name;
    }
}

TEST_F(DsMapEntryForms, ABuiltinReplacedAfterPreparationRunsTheReplacement) {
    NewMap();
    auto code = Asm_MakeCode(Find(Real(3)) + "ret.v");
    auto run = [&] {
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        return Describe(result);
    };
    EXPECT_EQ(run(), "3");
    Function_Replace("ds_map_find_value", F_FormsReplacement);
    EXPECT_EQ(run(), "99");
    // Prepared after the replacement, the call is a general one.
    EXPECT_EQ(Describe(Run(Find(Real(3)) + "ret.v")), "99");
}

TEST_F(DsMapEntryForms, AnotherThreadHoldingTheLockIsWaitedFor) {
    // Another thread sets key 5 to 1 or 2 under the lock while the game
    // thread's entry looks it up: it finds one of the two, never a torn or
    // stale value of another key (the thread checker sees the lock taken).
    NewMap();
    RValue one = RValue_MakeReal(1), two = RValue_MakeReal(2), five = RValue_MakeReal(5);
    RValue r = Run(Set(Real(5), Real(1)) + "exit");
    RValue_Free(&r);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int k = 0; !done.load(std::memory_order_relaxed); ++k) {
            DsLockGuard lock;
            if (CDS_Map* map = g_DsMaps.Get(s_formsMap)) map->Set(&five, (k & 1) ? &two : &one, nullptr);
        }
    });
    auto code = Asm_MakeCode(Find(Real(5)) + "ret.v");
    int32_t found[3] = {0, 0, 0};
    for (int i = 0; i < 3000; ++i) {
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        const std::string text = Describe(result);
        ++found[text == "1" ? 1 : text == "2" ? 2 : 0];
    }
    done = true;
    other.join();
    EXPECT_EQ(found[0], 0);
    EXPECT_EQ(found[1] + found[2], 3000);
}

}  // namespace
