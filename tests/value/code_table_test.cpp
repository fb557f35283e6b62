// The code table, running code entries through the virtual machine's hook,
// constant entries, method prototypes and the text of a function.
#include <gtest/gtest.h>

#include "object_fixture.h"
#include "value/code_table.h"

namespace {

// Entries are handed out only while g_GameHasCode is set, so the fixture turns it on for each test
// and afterwards drops the table and the hooks.
class CodeTableTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        g_GameHasCode = true;
    }
    void TearDown() override {
        CodeTable_Free();
        Code_SetServices({});
        g_GameHasCode = false;
        ObjectTest::TearDown();
    }
};

// The execute hook captures nothing, so it reports its calls through these.
int s_runs = 0;
int32_t s_lastWord = 0;

}  // namespace

TEST_F(CodeTableTest, PositionsAndNullEntries) {
    EXPECT_EQ(CodeTable_Add(4, false), 0);
    // A negative code index still takes up a position, which keeps later positions in step, but
    // the entry there is null.
    EXPECT_EQ(CodeTable_Add(-1, false), 1);
    // The top bit marks a constructor and is stripped from the index: 0x80000005 gives code index
    // 5 with the constructor flag set.
    EXPECT_EQ(CodeTable_Add(static_cast<int32_t>(0x80000005u), true), 2);
    EXPECT_EQ(CodeTable_Count(), 3);
    ASSERT_NE(CodeTable_Get(0), nullptr);
    EXPECT_EQ(CodeTable_Get(0)->codeIndex, 4);
    EXPECT_EQ(CodeTable_Get(0)->kind, CODE_KIND_VM);
    EXPECT_EQ(CodeTable_Get(1), nullptr);
    EXPECT_EQ(CodeTable_Get(3), nullptr);
    EXPECT_EQ(CodeTable_Get(-1), nullptr);
    CodeEntry* ctor = CodeTable_Get(2);
    EXPECT_EQ(ctor->codeIndex, 5);
    EXPECT_EQ(ctor->flags, CODEFLAG_CONSTRUCTOR);
    EXPECT_EQ(ctor->kind, CODE_KIND_VM_FLAGGED);
    // Three positions are taken, so these fill 3 to 102, and the last one holds code index 99.
    for (int32_t i = 0; i < 100; ++i) CodeTable_Add(i, false);
    EXPECT_EQ(CodeTable_Count(), 103);
    EXPECT_EQ(CodeTable_Get(102)->codeIndex, 99);

    g_GameHasCode = false;
    // Without game code the added entry is null, even for an ordinary index such as 7.
    EXPECT_EQ(CodeTable_Get(CodeTable_Add(7, false)), nullptr);
}

TEST_F(CodeTableTest, RunningGoesThroughTheVirtualMachineOnlyWithInstructions) {
    CodeServices services{};
    // In this test an entry counts as having instructions once localsCount is above 0, which lets
    // the test switch between the two cases.
    services.hasInstructions = [](const CodeEntry* e) { return e->localsCount > 0; };
    services.execute = [](CodeEntry*, ScriptObject*, ScriptObject*, RValue* result, int32_t word) {
        ++s_runs;
        s_lastWord = word;
        *result = RValue_MakeReal(1);
    };
    Code_SetServices(services);
    CodeEntry* entry = CodeTable_Get(CodeTable_Add(0, false));
    RValue result = RValue_MakeReal(-5);
    s_runs = 0;
    // An error flag left from earlier must not carry over: starting a run clears it, even when
    // there is nothing to execute.
    g_ErrorOccurred = true;
    EXPECT_EQ(Code_Execute(nullptr, nullptr, entry, &result, 9), 1);
    EXPECT_FALSE(g_ErrorOccurred);
    EXPECT_EQ(s_runs, 0);  // no bytecode: the result is untouched
    EXPECT_EQ(result.real, -5);

    // The pointer only has to be non-null, as the hooks above never look at the buffer.
    entry->buffer = reinterpret_cast<VMBuffer*>(entry);  // stands for prepared bytecode
    entry->localsCount = 1;
    EXPECT_EQ(Code_ExecuteEvent(nullptr, nullptr, entry, &result, 9), 1);
    EXPECT_EQ(s_runs, 1);
    EXPECT_EQ(s_lastWord, 9);
    EXPECT_EQ(result.real, 1);
    // Taken out again before TearDown frees the table, since the pointer does not lead to a real
    // buffer.
    entry->buffer = nullptr;
}

// nativeFunction holds either of two signatures as a void pointer. The test pairs a script with
// entryOffset 1 and Code_ExecuteScript, and plain code with entryOffset 0 and Code_Execute.
TEST_F(CodeTableTest, NativeScriptsAndCodeTakeTheirOwnArguments) {
    // Gives 10 only when it is called with no arguments and a null array. The 3 passed to
    // Code_ExecuteScript must therefore not arrive as an argument count.
    static NativeScriptFn script = [](ScriptObject*, ScriptObject*, RValue* result, int32_t argc, RValue* args) {
        *result = RValue_MakeReal(argc == 0 && args == nullptr ? 10 : -1);
    };
    static NativeCodeFn code = [](ScriptObject*, ScriptObject*, CodeEntry*, RValue* result, int32_t word) {
        *result = RValue_MakeReal(word);
    };
    CodeEntry* entry = CodeTable_Get(CodeTable_Add(0, false));
    RValue result = g_undefinedRV;
    entry->nativeFunction = reinterpret_cast<void*>(script);
    entry->entryOffset = 1;
    Code_ExecuteScript(nullptr, nullptr, entry, &result, 3);
    EXPECT_EQ(result.real, 10);
    entry->nativeFunction = reinterpret_cast<void*>(code);
    entry->entryOffset = 0;
    Code_Execute(nullptr, nullptr, entry, &result, 3);
    EXPECT_EQ(result.real, 3);
}

TEST_F(CodeTableTest, ConstantEntriesGiveTheirValueEveryTime) {
    CodeEntry* entry = CodeTable_Get(CodeTable_Add(0, false));
    entry->kind = CODE_KIND_CONSTANT;
    RValue_CreateString(&entry->constant, "const");
    for (int run = 0; run < 2; ++run) {
        // Starts with another string, so the run has to replace an existing value and not merely
        // fill an empty one.
        RValue result = Str("old");
        Code_Execute(nullptr, nullptr, entry, &result, 0);
        EXPECT_STREQ(TextOf(&result), "const");
        // The entry and the result share one string. Freeing the result brings the count back to
        // 1, so repeated runs neither use up the constant nor leak it.
        EXPECT_EQ(entry->constant.str->refCount, 2);
        RValue_Free(&result);
    }
    EXPECT_EQ(entry->constant.str->refCount, 1);
}

TEST_F(CodeTableTest, MethodPrototypesAndFunctionText) {
    // Comes first because objects added before a container exists are not kept, and the prototype
    // is expected in it.
    ObjectContainer_Create(nullptr, 0);
    CodeEntry* named = CodeTable_Get(CodeTable_Add(0, false));
    named->name = "scr_a";
    ScriptObject* proto = CodeEntry_MethodPrototype(named);
    EXPECT_STREQ(proto->m_pClassName, "[[Method]]");
    EXPECT_TRUE(proto->IsExtensible());
    EXPECT_TRUE(ObjectContainer_Contains(proto));
    // The prototype is made once per entry; asking again returns the same object.
    EXPECT_EQ(CodeEntry_MethodPrototype(named), proto);

    RValue text = g_undefinedRV;
    Method_ToText(&text, named);
    EXPECT_STREQ(TextOf(&text), "function scr_a");
    // This entry was given no name, so the text is the bare keyword without a trailing space.
    Method_ToText(&text, CodeTable_Get(CodeTable_Add(1, false)));
    EXPECT_STREQ(TextOf(&text), "function");
    RValue_Free(&text);
}
