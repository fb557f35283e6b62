// The map look-ups a call instruction runs in place (its own entry of the
// threaded loop) against the same calls on the general way and the
// debugging loop's handler: the same results, errors, lines and releases,
// and the handler's way whenever the look-up's common case does not hold.
#include <atomic>
#include <string>
#include <thread>

#include "data/ds_map.h"
#include "vm/threaded_builtin_forms.h"
#include "ds_map_ways_fixture.h"

namespace {

// A replacement of the look-up: always 99.
void F_FormsReplacement(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = RValue_MakeReal(99); }

class DsMapEntryForms : public DsMapWaysFixture {
protected:
    // A map whose keys 0 to 39 are numbers in its dense part (the look-up
    // index needs more than a few entries), each holding its key.
    static void NewDenseMap() {
        NewMap();
        std::string program;
        for (int i = 0; i < 40; ++i) program += Set(Real(i), Real(i));
        RValue r = Run(program + "exit");
        RValue_Free(&r);
    }
};

TEST_F(DsMapEntryForms, TheCallsOfTheLookUpsBecomeTheirEntries) {
    NewDenseMap();
    const std::string text = Find(Real(3)) + "popnull.v\n" + Exists(Real(3)) + "popnull.v\n" + Real(1) + Real(2) +
                             Call("the_map", 0) + Call("ds_map_set", 3) + "ret.v";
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
    EXPECT_EQ(general, 4);  // the_map three times and ds_map_set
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
            NewDenseMap();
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
            NewDenseMap();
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
    NewDenseMap();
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
    NewDenseMap();
    RValue one = RValue_MakeReal(1), two = RValue_MakeReal(2), five = RValue_MakeReal(5);
    RValue r = Run(Set(Real(5), Real(1)) + "exit");
    RValue_Free(&r);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int k = 0; !done.load(std::memory_order_relaxed); ++k) {
            DsLockGuard lock;
            if (CDS_Map* map = g_DsMaps.Get(s_dsWaysMap)) map->Set(&five, (k & 1) ? &two : &one, nullptr);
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
