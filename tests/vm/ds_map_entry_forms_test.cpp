// The map look-ups a call instruction runs in place (its own entry of the
// threaded loop) against the same calls on the general way and the
// debugging loop's handler: the same results, errors, lines and releases,
// and the handler's way whenever the look-up's common case does not hold.
#include <atomic>
#include <memory>
#include <span>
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
    struct WaysRow {
        const char* name;
        std::string program;
        const char* expected;
    };
    // Each row's program, run every way over a new dense map, gives what
    // the row expects.
    static void ExpectEveryWay(std::span<const WaysRow> rows, const AsmCodeOptions& options = {}) {
        for (const WaysRow& row : rows)
            for (Way way : kWays) {
                NewDenseMap();
                EXPECT_EQ(Describe(RunWay(way, row.program + "ret.v", options)), row.expected)
                    << row.name << ", " << WayName(way);
            }
    }
};

class DsMapEntryRuns : public DsMapEntryForms {
protected:
    static std::string Ref(int32_t instance, int32_t id) {
        return std::to_string(static_cast<uint32_t>(id) | VMREF_NO_INDEX | VMREF_INSTANCE_IN_WORD) +
               " lo=" + std::to_string(instance & 0xFFFF);
    }
    static std::string Local(int32_t slot) { return "push.v " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
    static std::string StoreLocal(int32_t slot) { return "pop.v.v 0 " + Ref(VM_INSTANCE_LOCAL, slot) + "\n"; }
    static std::string Arg(int32_t k) {
        return "push.v " + Ref(VM_INSTANCE_ARGUMENTS, g_BuiltinInstanceCount + 2 + k) + "\n";
    }
    static AsmCodeOptions WithLocals() {
        AsmCodeOptions options;
        options.locals = 2;
        return options;
    }
    // The key in local 1 and the map in local 0, pushed right before the call.
    static std::string FromLocals(const std::string& key, const char* builtin) {
        return key + StoreLocal(1) + Call("the_map", 0) + StoreLocal(0) + Local(1) + Local(0) + Call(builtin, 2);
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
    const WaysRow rows[] = {
        {"a number at a dense key", Set(Real(3), Real(2.5)) + Find(Real(3)), "2.5"},
        {"a string value", Set(Real(4), Text("text")) + Find(Real(4)), "s:text"},
        {"a struct value", Set(Real(5), Call("@@NewObject@@", 0)) + Find(Real(5)), "struct"},
        {"a bool value", Set(Real(6), "push.b 1\nconv.b.v\n") + Find(Real(6)), "true"},
        {"a sparse key", Set(Real(1e6), Real(7)) + Find(Real(1e6)), "7"},
        {"a string key (released)", Set(Text("k"), Real(8)) + Find(Text("k")), "8"},
        {"a missing key", Find(Real(500)), "undefined"},
        {"a fraction", Find(Real(3.5)), "undefined"},
        {"a negative key", Set(Real(-2), Real(12)) + Find(Real(-2)), "12"},
        {"a string at a sparse key", Set(Real(1e6), Text("x")) + Find(Real(1e6)), "s:x"},
        {"an int64 key past the dense part found by its number", Set(Int64(5000), Real(9)) + Find(Real(5000)), "9"},
        {"a sparse key missing beside a stored one", Set(Real(1e6), Real(7)) + Find(Real(1e6 + 7)), "undefined"},
        {"an int32 key at a dense key", Set(Real(3), Real(2.5)) + Find(Int32(3)), "2.5"},
        {"an int32 key past the dense part", Set(Real(-2), Real(12)) + Find(Int32(-2)) + "popnull.v\n" +
                                                  Exists(Int32(-2)), "1"},
        {"a key in the dense part exists", Exists(Real(9)), "1"},
        {"a sparse key exists", Set(Real(1e6), Real(7)) + Exists(Real(1e6)), "1"},
        {"a string key exists", Set(Text("k"), Real(8)) + Exists(Text("k")), "1"},
        {"a missing key does not", Exists(Real(500)), "0"},
        {"a struct key (released) does not", Exists(Call("@@NewObject@@", 0)), "0"},
    };
    ExpectEveryWay(rows);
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

TEST_F(DsMapEntryRuns, ABuiltinReplacedAfterPreparationRunsTheReplacement) {
    NewDenseMap();
    // The call's entry, and the run of the two pushes and the call.
    std::unique_ptr<CodeEntry> codes[2] = {Asm_MakeCode(Find(Real(3)) + "ret.v"),
                                           Asm_MakeCode(FromLocals(Real(3), "ds_map_find_value") + "ret.v", WithLocals())};
    auto run = [&](int k) {
        RValue result = g_undefinedRV;
        VM_ExecScript(codes[k].get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        return Describe(result);
    };
    EXPECT_EQ(run(0), "3");
    EXPECT_EQ(run(1), "3");
    Function_Replace("ds_map_find_value", F_FormsReplacement);
    EXPECT_EQ(run(0), "99");
    EXPECT_EQ(run(1), "99");
    // Prepared after the replacement, the call is a general one.
    EXPECT_EQ(Describe(Run(Find(Real(3)) + "ret.v")), "99");
}

TEST_F(DsMapEntryRuns, AnotherThreadHoldingTheLockIsWaitedFor) {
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
    // By turns the call's entry and the run of the two pushes and the call.
    std::unique_ptr<CodeEntry> codes[2] = {Asm_MakeCode(Find(Real(5)) + "ret.v"),
                                           Asm_MakeCode(FromLocals(Real(5), "ds_map_find_value") + "ret.v", WithLocals())};
    int32_t found[3] = {0, 0, 0};
    for (int i = 0; i < 3000; ++i) {
        RValue result = g_undefinedRV;
        VM_ExecScript(codes[i % 2].get(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        const std::string text = Describe(result);
        ++found[text == "1" ? 1 : text == "2" ? 2 : 0];
    }
    done = true;
    other.join();
    EXPECT_EQ(found[0], 0);
    EXPECT_EQ(found[1] + found[2], 3000);
}

TEST_F(DsMapEntryRuns, TwoDirectPushesAndTheCallBecomeOneRun) {
    NewDenseMap();
    struct Row {
        const char* name;
        std::string text;
        VMHandler expected;  // the handler of the key's push
    } rows[] = {
        {"locals, find", Local(1) + Local(0) + Call("ds_map_find_value", 2),
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_FIND_VALUE, VM_CELL_LOCAL, VM_CELL_LOCAL>},
        {"argument key, local map, exists", Arg(1) + Local(0) + Call("ds_map_exists", 2),
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_EXISTS, VM_CELL_ARGUMENT, VM_CELL_LOCAL>},
        {"local key, argument map, find", Local(1) + Arg(0) + Call("ds_map_find_value", 2),
         VM_CellBuiltinFormRun<VM_FORM_DS_MAP_FIND_VALUE, VM_CELL_LOCAL, VM_CELL_ARGUMENT>},
        {"a constant key stays a push", Real(3) + Local(0) + Call("ds_map_find_value", 2), nullptr},
        {"another built-in", Local(1) + Local(0) + Call("ds_map_set", 2), nullptr},
    };
    for (const Row& row : rows) {
        auto code = Asm_MakeCode(row.text + "ret.v", {"scr_runs", nullptr, 2});
        ASSERT_TRUE(code->buffer->Prepare()) << code->buffer->Error();
        const VMPrepared* p = code->buffer->m_pPrepared;
        EXPECT_EQ(p->handlers[0].handler == row.expected, row.expected != nullptr) << row.name;
    }
}

TEST_F(DsMapEntryRuns, ARunFindsWhatTheGeneralWayFinds) {
    // Key and map in locals: the run's common case, and every case it
    // leaves to its entries; the leak checker finds a value a way kept.
    const WaysRow rows[] = {
        {"a number at a dense key", FromLocals(Real(3), "ds_map_find_value"), "3"},
        {"a string value", Set(Real(4), Text("text")) + FromLocals(Real(4), "ds_map_find_value"), "s:text"},
        {"a missing key", FromLocals(Real(500), "ds_map_find_value"), "undefined"},
        {"a string key", Set(Text("k"), Real(8)) + FromLocals(Text("k"), "ds_map_find_value"), "8"},
        {"a key in the dense part exists", FromLocals(Real(9), "ds_map_exists"), "1"},
        {"a missing key does not", FromLocals(Real(3.5), "ds_map_exists"), "0"},
        {"an int64 key", FromLocals(Int64(5), "ds_map_find_value"), "5"},
    };
    ExpectEveryWay(rows, WithLocals());
}

TEST_F(DsMapEntryRuns, ARunOverArgumentsFindsAndRaisesAsTheCall) {
    NewDenseMap();
    auto code = Asm_MakeCode(Arg(1) + Arg(0) + Call("ds_map_find_value", 2) + "ret.v", {"scr_runs", nullptr, 2});
    auto run = [&](RValue handle, RValue key) {
        RValue args[2] = {handle, key};
        RValue result = g_undefinedRV;
        VM_ExecScript(code.get(), nullptr, nullptr, &result, nullptr, 2, args);
        return Describe(result);
    };
    const RValue map = RValue_MakeRef(REFID_DS_MAP, s_dsWaysMap);
    EXPECT_EQ(run(map, RValue_MakeReal(12)), "12");
    EXPECT_EQ(run(map, RValue_MakeReal(40)), "undefined");
    // A handle past the table: the call's own error.
    EXPECT_THROW(run(RValue_MakeRef(REFID_DS_MAP, 40), RValue_MakeReal(1)), QBWFLException);
}

TEST_F(DsMapEntryRuns, ErrorsKeepTheHandlersMessageAndTheCallsLine) {
    const char* source = "m = 1;\nds_map_find_value(m, 3);\n";
    std::string messages[3];
    for (Way way : kWays) {
        SCOPED_TRACE(WayName(way));
        NewDenseMap();
        const Raised raised = RunRaising(
            way, Real(3) + StoreLocal(1) + Real(40) + StoreLocal(0) + Local(1) + Local(0) + "at:\n" +
                     Call("ds_map_find_value", 2) + "exit",
            source, 2);
        EXPECT_FALSE(raised.message.empty());
        EXPECT_EQ(raised.line, 2);
        messages[way] = raised.message;
    }
    EXPECT_EQ(messages[kCommon], messages[kHandler]);
    EXPECT_EQ(messages[kGeneral], messages[kHandler]);
}

}  // namespace
